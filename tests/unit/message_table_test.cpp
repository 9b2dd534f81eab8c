/*
 * Checks the two text tables, one for the presenter and one for the station, and the lookup they
 * share. Entries are added to a MessageTable, sorted once, and then found by key without regard to
 * case; an unknown key gives an empty text instead of an error. The later tests pin the number of
 * entries in each table and the order of the placeholders in their texts. Callers pass these texts
 * to printf-style formatting, so a changed placeholder would no longer match its arguments.
 */
#include "common/text/MessageTable.h"
#include "common/text/PresenterMessages.h"
#include "common/text/StationMessages.h"

#include <gtest/gtest.h>

TEST(MessageTable, LookupIgnoresCaseAndMissingKeysAreEmpty) {
    const MessageTable& t = PresenterMessages();
    // The key is spelled with a double t. The correctly spelled word finds nothing, so renaming
    // the key means changing its callers too.
    EXPECT_EQ("Orvane - Client", t.lookup("tittle"));
    EXPECT_EQ("Orvane - Client", t.lookup("TITTLE"));
    EXPECT_EQ("", t.lookup("title"));
    EXPECT_EQ("Wrong password: access denied.", t.lookup("BadPsw"));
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
    // Capitals are mixed in on purpose: compared byte by byte, GAMMA and Mid would sort before
    // alpha, and a search that ignores case would then miss entries.
    const char* keys[] = {"zeta", "Mid", "alpha", "beta", "omega", "GAMMA", "delta"};
    for (const char* k : keys)
        t.add(k, std::string("text of ") + k);
    t.sort();
    for (const char* k : keys)
        EXPECT_EQ(std::string("text of ") + k, t.lookup(k)) << k;
    EXPECT_EQ("text of GAMMA", t.lookup("gamma"));
}

TEST(MessageTable, EachProgramHasOnlyItsOwnEntries) {
    // Exact counts, so adding or removing a text means changing the number here as well.
    EXPECT_EQ(41u, PresenterMessages().size());
    EXPECT_EQ(26u + 9u /* the presenting page's texts */ + 2u /* its screen code answers */, StationMessages().size());
    // A key belongs to one table and is not looked for in the other. Both may hold the same key
    // with different texts, as alreadyrunning does, which takes a %s only in the station's table.
    EXPECT_EQ("", PresenterMessages().lookup("all"));
    EXPECT_EQ("Show all channels", StationMessages().lookup("all"));
    EXPECT_EQ("", StationMessages().lookup("askres"));
    EXPECT_EQ("Your screen resolution is larger than the projector supports.\r\nChange it to %dx%d now?",
              PresenterMessages().lookup("askres"));
}

namespace {

// The printf-style placeholders of a text, in order ("%d%d", "%.1f%.1f", "%s").
std::string Placeholders(const std::string& text) {
    std::string found;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        size_t end = at + 1;
        // Skips precision and width, so "%.1f" is taken up to its f. Flags and length letters are
        // not skipped: "%ld" would give "%l".
        while (end < text.size() && (text[end] == '.' || (text[end] >= '0' && text[end] <= '9')))
            ++end;
        // A percent sign at the very end of a text has no conversion letter and adds nothing.
        if (end < text.size())
            found += text.substr(at, end - at + 1);
        // The search goes on behind the conversion letter, so "%%" counts as one placeholder and
        // its second sign does not start another.
        at = end;
    }
    return found;
}

} // namespace

TEST(MessageTable, TextsKeepTheirPlaceholdersAndReadAsPlainEnglish) {
    // The callers fill these placeholders in this order; a proofread text must keep them exactly.
    struct Case {
        const MessageTable& table;
        const char* key;
        const char* placeholders;
    };
    const Case cases[] = {
        {PresenterMessages(), "askres", "%d%d"},
        {PresenterMessages(), "badpsw", ""},
        {PresenterMessages(), "cannotchange", ""},
        {PresenterMessages(), "closewar", ""},
        {PresenterMessages(), "connotcon", ""},
        {PresenterMessages(), "fpsinfo", "%.1f%.1f"},
        {PresenterMessages(), "littleslow", ""},
        {PresenterMessages(), "serverinfo", "%s%d%d%s%s"},
        {PresenterMessages(), "tittle", ""},
        {PresenterMessages(), "unknown", ""},
        {PresenterMessages(), "operatorended", ""},
        {PresenterMessages(), "operatorrefused", ""},
        {PresenterMessages(), "operatorwaiting", ""},
        {PresenterMessages(), "reconnectclosed", ""},
        {PresenterMessages(), "reconnectnever", ""},
        {PresenterMessages(), "pausedinfo", ""},
        {PresenterMessages(), "alreadyrunning", ""},
        {PresenterMessages(), "anotherrunning", ""},
        {StationMessages(), "all", ""},
        {StationMessages(), "connotwritereg", ""},
        {StationMessages(), "inputname", ""},
        {StationMessages(), "notclient", ""},
        {StationMessages(), "pswsame", ""},
        {StationMessages(), "unexpectedexe", ""},
        {StationMessages(), "clientwritten", "%s"},
        {StationMessages(), "nohelpviewer", "%s"},
        {StationMessages(), "porttaken", "%s"},
        {StationMessages(), "endnobody", ""},
        {StationMessages(), "endone", ""},
        {StationMessages(), "endmany", "%s"},
        {StationMessages(), "nopassword", ""},
        {StationMessages(), "idlemenu", ""},
        {StationMessages(), "alreadyrunning", "%s"},
        {StationMessages(), "paused", ""},
        {StationMessages(), "connlost", ""},
        {StationMessages(), "soundfrom", "%s"},
        {StationMessages(), "wantstopresent", "%s"},
        {StationMessages(), "heldshow", ""},
        {StationMessages(), "heldrefuse", ""},
        {StationMessages(), "menushow", "%s"},
        {StationMessages(), "menurefuse", "%s"},
        {StationMessages(), "askbeforeshowing", ""},
    };
    // Words of another system, and slips the first texts had.
    const char* const wrong[] = {"registry", "administrator", "the the", "Can not",   "Adress",
                                 "  ",       " \r\n",         "exe ",    "Band Width"};
    for (const Case& c : cases) {
        const std::string& text = c.table.lookup(c.key);
        // A missing key also gives an empty text, so this catches both a lost entry and a blank
        // one. It ends the test at once, and the rows after it go unchecked.
        ASSERT_FALSE(text.empty()) << c.key;
        EXPECT_EQ(c.placeholders, Placeholders(text)) << c.key << ": " << text;
        for (const char* w : wrong)
            EXPECT_EQ(std::string::npos, text.find(w)) << c.key << " contains \"" << w << "\": " << text;
    }
}
