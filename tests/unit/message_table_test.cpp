#include "common/text/MessageTable.h"
#include "common/text/PresenterMessages.h"
#include "common/text/StationMessages.h"

#include <gtest/gtest.h>

TEST(MessageTable, LookupIgnoresCaseAndMissingKeysAreEmpty) {
    const MessageTable& t = PresenterMessages();
    EXPECT_EQ("Orvane - Client", t.lookup("tittle"));
    EXPECT_EQ("Orvane - Client", t.lookup("TITTLE"));
    EXPECT_EQ("", t.lookup("title"));
    EXPECT_EQ("Bad password. Access denied", t.lookup("BadPsw"));
}

TEST(MessageTable, EmptyTableAnswersEmpty) {
    MessageTable t;
    EXPECT_EQ("", t.lookup("tittle"));
    t.sort();
    EXPECT_EQ("", t.lookup(""));
}

TEST(MessageTable, EveryEntryIsFoundAfterSort) {
    // Filled in reverse order, so the binary search depends on sort().
    MessageTable t;
    const char* keys[] = {"zeta", "Mid", "alpha", "beta", "omega", "GAMMA", "delta"};
    for (const char* k : keys)
        t.add(k, std::string("text of ") + k);
    t.sort();
    for (const char* k : keys)
        EXPECT_EQ(std::string("text of ") + k, t.lookup(k)) << k;
    EXPECT_EQ("text of GAMMA", t.lookup("gamma"));
}

TEST(MessageTable, EachProgramHasOnlyItsOwnEntries) {
    EXPECT_EQ(23u, PresenterMessages().size());
    EXPECT_EQ(6u, StationMessages().size());
    EXPECT_EQ("", PresenterMessages().lookup("all"));
    EXPECT_EQ("Show all channels", StationMessages().lookup("all"));
    EXPECT_EQ("Not a valid client templates", StationMessages().lookup("notclient"));
    EXPECT_EQ("Your screen resolution is larger the the projector supports. \r\nChange it to %dx%d now?",
              PresenterMessages().lookup("askres"));
}
