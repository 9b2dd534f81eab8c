// The capability record and the two code messages, byte for byte: what is built parses back, what a later version
// adds is skipped, and everything malformed is rejected as a whole.
#include "common/net/Capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A record with a size field that matches, from its parts.
Bytes Record(uint16_t version, uint32_t features, const std::string& name, const Bytes& later = {}) {
    // The nine fixed bytes are size (2), version (2), features (4) and name length (1), with the
    // low byte first in each number. The size counts itself and everything after it, so a 4-byte
    // name gives 13.
    const size_t size = 9 + name.size() + later.size();
    Bytes r = {uint8_t(size),           uint8_t(size >> 8),      uint8_t(version),
               uint8_t(version >> 8),   uint8_t(features),       uint8_t(features >> 8),
               uint8_t(features >> 16), uint8_t(features >> 24), uint8_t(name.size())};
    for (char ch : name)
        r.push_back(uint8_t(ch));
    for (uint8_t b : later)
        r.push_back(b);
    return r;
}

TEST(CapabilityRecord, BytesOnTheWire) {
    wire::Capabilities c;
    c.features = wire::kFeatureScv2Frames | wire::kFeatureNames;
    c.name = "Ada";
    // Size 12 is 9 fixed bytes plus 3 for the name; the two feature flags combine to 0x09, and the
    // name follows its length without a terminator.
    const Bytes expected = {12, 0, 1, 0, 0x09, 0, 0, 0, 3, 'A', 'd', 'a'};
    EXPECT_EQ(wire::BuildCapabilities(c), expected);
    // A default record is not featureless: it carries feature bit 1, version 1 and an empty name,
    // so the size is exactly 9.
    EXPECT_EQ(wire::BuildCapabilities(wire::Capabilities{}), (Bytes{9, 0, 1, 0, 1, 0, 0, 0, 0}));
}

TEST(CapabilityRecord, RoundTrips) {
    // 64 bytes is the longest name the parser takes; the malformed cases below refuse 65.
    const std::string longest(64, 'n');
    const std::string multibyte = "Gr\xc3\xa5 \xe2\x80\x94 \xf0\x9f\x96\xa5"; // 2-, 3- and 4-byte characters
    struct Case {
        const char* what;
        uint32_t features;
        std::string name;
    };
    const Case cases[] = {
        {"no name", wire::kFeatureScv2Frames, ""},
        {"every feature, and bits not defined yet", 0xffffffffu, "x"},
        {"a 64-byte name", wire::kFeatureNames, longest},
        {"characters of every length", wire::kFeatureNames, multibyte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::Capabilities in;
        in.features = c.features;
        in.name = c.name;
        const Bytes record = wire::BuildCapabilities(in);
        wire::Capabilities out;
        ASSERT_TRUE(wire::ParseCapabilities(record.data(), record.size(), &out));
        EXPECT_EQ(out.version, wire::kCapabilityVersion);
        // Bits without a meaning yet must come back unchanged, so the parser may not mask the
        // features to the ones it knows.
        EXPECT_EQ(out.features, c.features);
        EXPECT_EQ(out.name, c.name);
    }
}

TEST(CapabilityRecord, LaterVersionsAddFieldsThatAreSkipped) {
    // The record is 9 + 4 + 200 = 213 bytes and its size field says so. The 200 trailing bytes
    // stand for later fields, which the parser can step over because the name has its own length.
    const Bytes record = Record(7, wire::kFeatureTls | 0x80000000u, "next", Bytes(200, 0xee));
    wire::Capabilities out;
    ASSERT_TRUE(wire::ParseCapabilities(record.data(), record.size(), &out));
    EXPECT_EQ(out.version, 7);
    EXPECT_EQ(out.features, uint32_t(wire::kFeatureTls | 0x80000000u));
    EXPECT_TRUE(out.Has(wire::kFeatureTls));
    EXPECT_FALSE(out.Has(wire::kFeatureScv2Frames));
    EXPECT_EQ(out.name, "next");
}

TEST(CapabilityRecord, MalformedRecordsAreRejectedWhole) {
    // The good record is 13 bytes long; most cases below damage one thing in it, so that a
    // rejection has a single cause.
    const Bytes good = Record(1, 1, "name");
    // Offset 2 is the low byte of the version. Its high byte is already 0, so writing 0 there
    // makes the whole version 0.
    auto with = [&](size_t at, uint8_t byte) {
        Bytes b = good;
        b[at] = byte;
        return b;
    };
    // Size and name length are right in these records, which leaves only the characters of the
    // name as grounds for rejection.
    auto named = [](const std::string& name) { return Record(1, 1, name); };
    Bytes sizeTooLarge = good, sizeTooSmall = good;
    // Writing the low byte alone is enough, since 13 and its neighbours 14 and 12 all fit in one
    // byte.
    sizeTooLarge[0] = uint8_t(good.size() + 1);
    sizeTooSmall[0] = uint8_t(good.size() - 1);
    Bytes nameTooLong = Record(1, 1, std::string(65, 'n'));
    Bytes namePastRecord = good;
    // Byte 8 is the name length. It becomes 13 - 9 + 1 = 5 while only 4 bytes follow, so trusting
    // it would read one byte past the record.
    namePastRecord[8] = uint8_t(good.size() - 9 + 1);
    // 9 + 1016 = 1025 bytes with a matching size field, so only the 1024-byte limit can refuse it.
    Bytes oversized = Record(1, 1, "", Bytes(1024 - 9 + 1, 0));
    struct Case {
        const char* what;
        Bytes record;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than the fixed fields", Bytes(good.begin(), good.begin() + 8)},
        {"size field past the payload", sizeTooLarge},
        {"size field short of the payload", sizeTooSmall},
        {"longer than 1024 bytes", oversized},
        {"version 0", with(2, 0)},
        {"a 65-byte name", nameTooLong},
        {"a name past the record", namePastRecord},
        {"NUL in the name", named(std::string("a\0b", 3))},
        {"a line feed in the name", named("a\nb")},
        {"DEL in the name", named("a\x7f")},
        {"a C1 control in the name", named("a\xc2\x85")},
        {"an overlong form", named("\xc0\xaf")},
        {"an overlong 3-byte form", named("\xe0\x80\xaf")},
        {"a surrogate", named("\xed\xa0\x80")},
        {"past U+10FFFF", named("\xf4\x90\x80\x80")},
        {"a lone continuation byte", named("a\x80")},
        {"a character cut short", named("a\xe2\x82")},
        {"a byte that never starts a character", named("\xff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::Capabilities out;
        // A marker that shows whether a failed parse wrote to its output. Callers can keep their
        // earlier values when parsing returns false.
        out.name = "untouched";
        EXPECT_FALSE(wire::ParseCapabilities(c.record.data(), c.record.size(), &out));
        EXPECT_EQ(out.name, "untouched");
    }
    wire::Capabilities out;
    // A null pointer is refused even when the length given with it would be enough for a record.
    EXPECT_FALSE(wire::ParseCapabilities(nullptr, 12, &out));
    // Every prefix of a good record with a size field that claims the whole one is rejected too.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(wire::ParseCapabilities(good.data(), n, &out)) << n;
    // The same bytes at full length pass, so the prefixes above failed for their length alone.
    EXPECT_TRUE(wire::ParseCapabilities(good.data(), good.size(), &out));
}

TEST(CapabilityRecord, NamesAreMadeAnnounceable) {
    const std::string e = "\xc3\xa9"; // é, two bytes
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // In the broken bytes case 0xc3 expects a continuation byte but meets '('. Only the 0xc3 is
    // dropped and the '(' stays. In the cutting cases 63 + 2 bytes would make 65, so é goes, while
    // 62 + 2 makes exactly 64.
    const Case cases[] = {
        {"kept as it is", "Room 4 \xe2\x80\x94 Ada", "Room 4 \xe2\x80\x94 Ada"},
        {"control characters left out", "a\tb\nc\x7f", "abc"},
        {"broken bytes left out", "a\xff\xc3(b\xe2\x82", "a(b"},
        {"cut at 64 bytes", std::string(70, 'x'), std::string(64, 'x')},
        {"cut before a character that would cross 64 bytes", std::string(63, 'x') + e, std::string(63, 'x')},
        {"a character that ends at 64 bytes stays", std::string(62, 'x') + e, std::string(62, 'x') + e},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wire::DisplayNameFrom(c.in), c.out);
        EXPECT_TRUE(wire::IsValidDisplayName(wire::DisplayNameFrom(c.in)));
    }
    // Whatever the name, the built record parses.
    wire::Capabilities c;
    // Each 0xe2 opens a 3-byte character that never follows, so all 30 are dropped. The limit
    // applies to what is left: cutting to 64 bytes first would leave only 34 of the 'y's.
    c.name = std::string(30, '\xe2') + std::string(100, 'y');
    const Bytes record = wire::BuildCapabilities(c);
    wire::Capabilities out;
    ASSERT_TRUE(wire::ParseCapabilities(record.data(), record.size(), &out));
    EXPECT_EQ(out.name, std::string(64, 'y'));
}

TEST(CapabilityRecord, FrameCodecIsScv2UnlessBothOfferH264) {
    using wire::FrameCodec;
    const uint32_t scv2 = wire::kFeatureScv2Frames, h264 = wire::kFeatureH264Frames;
    struct Case {
        uint32_t presenter, station;
        FrameCodec codec;
    };
    // Only the H.264 bit on both sides matters. The pair without the SCV2 bit still gets H.264,
    // and two sides that announce nothing fall back to SCV2.
    const Case cases[] = {
        {wire::kPlainFeatures, wire::kPlainFeatures, FrameCodec::kScv2},
        {scv2 | h264, wire::kPlainFeatures, FrameCodec::kScv2},
        {wire::kPlainFeatures, scv2 | h264, FrameCodec::kScv2},
        {scv2 | h264, scv2, FrameCodec::kScv2},
        {scv2 | h264, scv2 | h264, FrameCodec::kH264},
        {h264, h264 | wire::kFeatureTls, FrameCodec::kH264},
        {0, 0, FrameCodec::kScv2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire::ChooseFrameCodec(c.presenter, c.station), c.codec) << c.presenter << " " << c.station;
}

TEST(CodeMessages, FourBytesAndRoomToGrow) {
    // The code takes two bytes, low byte first, and two zero bytes fill the message up to four.
    EXPECT_EQ(wire::BuildCodeMessage(uint16_t(wire::PresenterState::kPaused)), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(wire::BuildCodeMessage(uint16_t(wire::StationNotice::kDisconnectedByOperator)), (Bytes{1, 0, 0, 0}));
    struct Case {
        size_t length;
        bool accepted;
    };
    // The buffer is longer than the longest length tried, so even the 65-byte case stays inside
    // it.
    const Bytes bytes(100, 0);
    Bytes b = bytes;
    b[0] = 0x34;
    b[1] = 0x12;
    // Lengths from 4 to 64 are accepted and bytes after the code are ignored, which lets a later
    // version append fields.
    for (const Case c : {Case{0, false}, Case{3, false}, Case{4, true}, Case{64, true}, Case{65, false}}) {
        uint16_t code = 0;
        EXPECT_EQ(wire::ParseCodeMessage(b.data(), c.length, &code), c.accepted) << c.length;
        // 0x34 then 0x12 reads as 0x1234; a refused message leaves the caller's code at 0.
        EXPECT_EQ(code, c.accepted ? 0x1234 : 0) << c.length;
    }
    uint16_t code = 0;
    EXPECT_FALSE(wire::ParseCodeMessage(nullptr, 4, &code));
}

} // namespace
