// The fingerprint a person compares: 80 bits of the key hash in Crockford's base32, four groups of four.

#include "common/net/KeyFingerprint.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Fills only the leading bytes; the rest stay zero from the empty braces, so a case names just the
// bytes that matter. Nothing checks the list's length, which must not exceed the size of KeyHash.
KeyHash HashOf(std::initializer_list<uint8_t> first) {
    KeyHash hash{};
    size_t i = 0;
    for (uint8_t b : first)
        hash[i++] = b;
    return hash;
}

// Each character takes the next five bits, top bit first, across byte borders. Bytes 0 to 4 of the
// counting hash, 00000000 00000001 00000010 00000011 00000100, regroup into 0, 0, 0, 16, 4, 0, 24,
// 4, which read 000G-40R4.
TEST(KeyFingerprint, EightyBitsInFourGroupsOfFourFromTheTopBitOn) {
    KeyHash counting{};
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = uint8_t(i);
    KeyHash ones{};
    ones.fill(0xff);
    struct Case {
        const char* name;
        KeyHash hash;
        const char* text;
    } cases[] = {
        {"zero", KeyHash{}, "0000-0000-0000-0000"},
        {"all ones", ones, "ZZZZ-ZZZZ-ZZZZ-ZZZZ"},
        {"the top bit alone", HashOf({0x80}), "G000-0000-0000-0000"},
        {"bytes 0, 1, 2, ...", counting, "000G-40R4-0M30-E209"},
        // SHA-256("abc") = ba7816bf 8f01cfea 414140de ...
        {"SHA-256 of abc", HashOf({0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41}), "Q9W1-DFWF-077Y-MGA1"},
        {"bit 79, the last one shown", HashOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}), "0000-0000-0000-0001"},
        {"bit 80 is not shown", HashOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}), "0000-0000-0000-0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyFingerprintText(c.hash), c.text) << c.name;
}

TEST(KeyFingerprint, TheAlphabetHasNoLettersThatReadAsOthers) {
    std::set<char> seen;
    for (int value = 0; value < 32; ++value) {
        KeyHash hash{};
        // The shift puts the value in the top five bits of byte 0, which alone decide the first
        // character. 31 becomes 0xf8.
        hash[0] = uint8_t(value << 3);
        const std::string text = KeyFingerprintText(hash);
        // Sixteen characters and three hyphens.
        ASSERT_EQ(text.size(), 19u);
        seen.insert(text[0]);
    }
    EXPECT_EQ(seen.size(), 32u);
    for (char confusable : {'I', 'L', 'O', 'U'})
        EXPECT_EQ(seen.count(confusable), 0u) << confusable;
}

TEST(KeyFingerprint, TheKeyHashIsSha256OfTheBytesGiven) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    const KeyHash hash = KeyHashOfPublicKeyInfo(abc, sizeof abc);
    EXPECT_EQ(hash[0], 0xba);
    EXPECT_EQ(hash[1], 0x78);
    // The digest's last byte, so a hash cut short or filled only at its start fails too.
    EXPECT_EQ(hash[31], 0xad);
}

} // namespace
