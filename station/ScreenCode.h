#pragma once
// ScreenCode: the 4-digit code the station shows on its idle screen and in a corner of the projection when Setup's
// "Ask for the code shown on the projector" is on. A presenter proves it through the access exchange, so only
// someone who can see the room's screen can present. The code is uniform over 0000..9999 (libsodium's
// randombytes_uniform), replaced after every admission and at the latest every kLifetimeMs.
//
// One per process; any thread. The code is never logged. For tests only, ORVANE_TEST_SCREEN_CODE_FILE names a file
// that is rewritten with the code whenever it changes.

#include <cstdint>
#include <string>

class ScreenCode {
public:
    static constexpr int64_t kLifetimeMs = 10 * 60 * 1000;

    // The code in force now (a new one once the present one is kLifetimeMs old).
    static std::string Current();
    // Draws a new code (after an admission).
    static void Renew();
    // Counts the codes drawn so far, so a display can see that it must draw again.
    static uint64_t Generation();
};
