/*
 * Pins as a table which sign goes with which link state: a closed channel has none, a paused one
 * shows Paused however old the last frame is, and otherwise 3000 ms without a frame is the first
 * age that shows Connection lost.
 */
#include "station/PictureSigns.h"

#include <gtest/gtest.h>

TEST(PictureSigns, PausedWinsThenALinkWithoutFramesShowsAsLost) {
    struct Case {
        const char* what;
        bool connected, paused;
        int64_t framelessMs;
        const char* sign;
    };
    const Case cases[] = {
        {"a frame just now", true, false, 0, ""},
        {"just under three seconds", true, false, 2999, ""},
        {"three seconds without a frame", true, false, 3000, "Connection lost"},
        {"paused says why nothing comes", true, true, 60000, "Paused"},
        {"paused with frames", true, true, 0, "Paused"},
        {"a closed channel has no sign", false, true, 60000, ""},
        {"a closed silent channel neither", false, false, 60000, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sign, picturesigns::SignFor(c.connected, c.paused, c.framelessMs)) << c.what;
}
