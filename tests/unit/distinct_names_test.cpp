/*
 * Runs a table of peer lists through DistinctNames and compares the whole returned vector, so the
 * order of the labels counts as well as their text.
 */
#include "station/DistinctNames.h"

#include <gtest/gtest.h>

TEST(DistinctNames, EqualNamesGetTheirAddressThenTheirPortThenANumber) {
    struct Case {
        const char* what;
        std::vector<ShownPeer> peers;
        // One label for each entry of peers, at the same index.
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"different names stay as they are", {{"Ada", "10.88.0.2", 5001}, {"Bob", "10.88.0.2", 5002}}, {"Ada", "Bob"}},
        {"one name on two computers",
         {{"Ada", "10.88.0.2", 5001}, {"Ada", "10.88.0.3", 5001}, {"Bob", "10.88.0.4", 5001}},
         {"Ada (10.88.0.2)", "Ada (10.88.0.3)", "Bob"}},
        {"four presenters known only by one address",
         {{"10.88.0.2", "10.88.0.2", 5001},
          {"10.88.0.2", "10.88.0.2", 5002},
          {"10.88.0.2", "10.88.0.2", 5003},
          {"10.88.0.2", "10.88.0.2", 5004}},
         {"10.88.0.2:5001", "10.88.0.2:5002", "10.88.0.2:5003", "10.88.0.2:5004"}},
        {"a name on one computer twice, once elsewhere",
         {{"Ada", "10.88.0.2", 5001}, {"Ada", "10.88.0.2", 5002}, {"Ada", "10.88.0.3", 5001}},
         {"Ada (10.88.0.2:5001)", "Ada (10.88.0.2:5002)", "Ada (10.88.0.3)"}},
        {"no port known: numbered in slot order",
         {{"Ada", "10.88.0.2", 0}, {"Ada", "10.88.0.2", 0}},
         {"Ada (10.88.0.2) #1", "Ada (10.88.0.2) #2"}},
        {"no address known", {{"", "", 0}, {"", "", 0}}, {" #1", " #2"}},
        {"nobody", {}, {}},
    };
    // EXPECT_EQ lets later rows run after a mismatch, so what identifies the failing one.
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, DistinctNames(c.peers)) << c.what;
}
