/*
 * Keeps one process-wide four-digit code behind a mutex and replaces it on request or once it has
 * aged out. Current and Generation both check the age before answering, so expiry needs no timer:
 * the first reader after the lifetime has passed draws the new code.
 */
#include "station/ScreenCode.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct State {
    std::mutex lock;
    std::string code;
    int64_t drawnMs = 0;
    uint64_t generation = 0;
};

State& Shared() {
    static State state;
    return state;
}

// Milliseconds on the monotonic clock, so setting the system time neither ages a code nor prolongs
// it.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Lock held.
void Draw(State& s) {
    if (sodium_init() < 0)
        std::abort(); // no randomness: no code anybody could be trusted with
    // A new code is never the one it replaces (so whoever saw the old one cannot use it again): uniform over the
    // 9,999 others.
    unsigned drawn = 0;
    if (s.code.size() == 4 && s.code.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned old = unsigned(std::atoi(s.code.c_str()));
        drawn = unsigned(randombytes_uniform(9999));
        // Steps over the old value: with 0042 in force, draws 0 to 41 stand and 42 to 9998 become
        // 43 to 9999.
        if (drawn >= old)
            ++drawn;
    } else {
        drawn = unsigned(randombytes_uniform(10000));
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04u", drawn);
    s.code = text;
    s.drawnMs = SteadyMs();
    ++s.generation;
    if (const char* path = std::getenv("ORVANE_TEST_SCREEN_CODE_FILE")) {
        if (FILE* f = std::fopen(path, "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
}

} // namespace

std::string ScreenCode::Current() {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.code.empty() || SteadyMs() - s.drawnMs >= kLifetimeMs)
        Draw(s);
    return s.code;
}

void ScreenCode::Renew() {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    Draw(s);
}

uint64_t ScreenCode::Generation() {
    State& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    // Expires the code here too, so a display that polls only this counter still sees the change.
    if (s.code.empty() || SteadyMs() - s.drawnMs >= kLifetimeMs)
        Draw(s);
    return s.generation;
}
