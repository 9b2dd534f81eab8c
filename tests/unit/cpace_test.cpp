// CPace on ristretto255 with SHA-512 against the draft's own vectors (its appendix for CPACE-RISTR255-SHA512, as
// corrected in the later revisions: an early one printed a wrong generator for this suite), and
// the exchange between two parties: agreement only with the same PRS, CI and sid, aborts on points that must abort.

#include "common/net/Cpace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes two digits at a time, so "8001" becomes the bytes 0x80 and 0x01. A last digit without a
// partner is dropped, and std::stoi throws on a pair it can't convert, such as "zz".
cpace::Bytes Hex(const std::string& text) {
    cpace::Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

template <size_t N> std::array<uint8_t, N> HexArray(const std::string& text) {
    const cpace::Bytes bytes = Hex(text);
    std::array<uint8_t, N> out{};
    // EXPECT and not ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value. The test therefore runs on after a wrong length, and the copy below is
    // limited to N bytes, with zeros left in the rest.
    EXPECT_EQ(bytes.size(), N);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), N), out.begin());
    return out;
}

cpace::Bytes Text(const std::string& text) {
    return cpace::Bytes(text.begin(), text.end());
}

// The draft's inputs for this suite.
const cpace::Bytes kPrs = Text("Password");
const cpace::Bytes kCi = Hex("0a41696e69746961746f720a42726573706f6e646572");
const cpace::Bytes kSid = Hex("7e4b4791d6a8ef019b936c79fb7f2c57");
const cpace::Bytes kAdA = Text("ADa");
const cpace::Bytes kAdB = Text("ADb");
// Fixed scalars instead of random ones, so that messages and keys can be compared byte for byte.
const char* kYa = "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08";
const char* kYb = "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d";
// A message is two fields with length prefixes: 20 (32 bytes) before the share, then 03 before the
// three bytes of kAdA.
const char* kMsgA = "20383a85dd236978f17f8c8545b50dabc52a39fcdab2cf8bc531ce040ff77ca82d03414461";
const char* kMsgB = "20a6206309c0e8e5f579295e35997ac4300ab3fecec3c17f7b604f3e698fa1383c03414462";
const char* kK = "fa1d0318864e2cacb26875f1b791c9ae83204fe8359addb53e95a2e98893853f";
const char* kIskIr = "e91ccb2c0f5e0d0993a33956e3be59754f3f2b07db57631f5394452ea2e7b4354674eb1f5686c078462bf83bec72e874"
                     "3df440108e638f3526d9b90e85be096f";

TEST(Cpace, LengthPrefixesAndFieldsAsTheDraftEncodesThem) {
    struct Case {
        size_t length;
        const char* prefix;
    } cases[] = {{0, "00"}, {4, "04"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}};
    for (const Case& c : cases) {
        cpace::Bytes out;
        const cpace::Bytes data(c.length, 0x5a);
        cpace::AppendWithLength(out, data);
        const cpace::Bytes prefix = Hex(c.prefix);
        // Has to stop the test on a mismatch, since std::equal below reads prefix.size() bytes
        // from out without checking its end.
        ASSERT_EQ(out.size(), prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin())) << c.length;
    }
    // prefix_free_cat("1234", "5", "", "6789") from the draft.
    cpace::Bytes cat;
    for (const char* field : {"1234", "5", "", "6789"})
        cpace::AppendWithLength(cat, Text(field));
    // The empty third field still leaves its 00, which is why splitting gives four fields back and
    // not three.
    EXPECT_EQ(cat, Hex("04313233340135000436373839"));
    std::vector<cpace::Bytes> fields;
    ASSERT_TRUE(cpace::SplitFields(cat.data(), cat.size(), &fields));
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[3], Text("6789"));
    // The draft's invalid encodings, and a length that needs more than four bytes.
    for (const char* invalid : {"ffffff", "ffff03", "00ffff03", "00ffffff", "ffffffff7f00"}) {
        const cpace::Bytes bad = Hex(invalid);
        // Some of these prefixes never end, as ffffff, where each byte has its top bit set. Others
        // promise data that isn't there: ffff03 stands for 65535 bytes with none behind it. A
        // leading 00 puts the bad prefix after a valid empty field.
        EXPECT_FALSE(cpace::SplitFields(bad.data(), bad.size(), &fields)) << invalid;
    }
}

TEST(Cpace, GeneratorStringHashAndGeneratorMatchTheDraft) {
    const cpace::Bytes text = cpace::GeneratorString(kPrs, kCi, kSid);
    // Each part carries its length prefix. The zero padding is 100 bytes (64) for this PRS: 1 + 17
    // for the first field, 1 + 8 for the password and 1 + 100 for the padding make 128, one
    // SHA-512 input block. The CI and sid follow after that.
    const cpace::Bytes expected = Hex("11435061636552697374726574746f3235350850617373776f726464"
                                      "00000000000000000000000000000000000000000000000000000000"
                                      "00000000000000000000000000000000000000000000000000000000"
                                      "00000000000000000000000000000000000000000000000000000000"
                                      "00000000000000000000000000000000160a41696e69746961746f72"
                                      "0a42726573706f6e646572107e4b4791d6a8ef019b936c79fb7f2c57");
    EXPECT_EQ(text, expected);
    cpace::Point g{};
    ASSERT_TRUE(cpace::CalculateGenerator(kPrs, kCi, kSid, &g));
    EXPECT_EQ(g, HexArray<32>("5e25411ca1ad7c9debfd0b33ad987a95cefef2d3f15dcc8bd26415a5dfe2e15a"));
}

TEST(Cpace, SharesKeyAndIskOfBothRolesMatchTheDraft) {
    cpace::Party a, b;
    ASSERT_TRUE(a.StartWithScalar(cpace::Party::Role::kInitiator, kPrs, kCi, kSid, kAdA, HexArray<32>(kYa)));
    ASSERT_TRUE(b.StartWithScalar(cpace::Party::Role::kResponder, kPrs, kCi, kSid, kAdB, HexArray<32>(kYb)));
    EXPECT_EQ(a.OwnMessage(), Hex(kMsgA));
    EXPECT_EQ(b.OwnMessage(), Hex(kMsgB));
    cpace::Point k{};
    cpace::Point yb{};
    cpace::Bytes ad;
    ASSERT_TRUE(cpace::ParseMessage(b.OwnMessage().data(), b.OwnMessage().size(), &yb, &ad));
    // Checks the shared point by itself, so a wrong multiplication shows up here and not just as a
    // wrong final key.
    ASSERT_TRUE(cpace::ScalarMultVerify(HexArray<32>(kYa), yb, &k));
    EXPECT_EQ(k, HexArray<32>(kK));
    // Finish takes the other side's message, so both parties must have started before either can
    // finish.
    ASSERT_TRUE(a.Finish(b.OwnMessage().data(), b.OwnMessage().size()));
    ASSERT_TRUE(b.Finish(a.OwnMessage().data(), a.OwnMessage().size()));
    EXPECT_EQ(a.Key(), HexArray<64>(kIskIr));
    EXPECT_EQ(b.Key(), HexArray<64>(kIskIr));
    EXPECT_EQ(a.PeerAd(), kAdB);
    EXPECT_EQ(b.PeerAd(), kAdA);
    // Each side's tag is the one the other expects, and not the other way round.
    const cpace::Tag ta = a.OwnTag(), tb = b.OwnTag();
    EXPECT_TRUE(b.PeerTagMatches(ta.data(), ta.size()));
    EXPECT_TRUE(a.PeerTagMatches(tb.data(), tb.size()));
    // A party's own tag sent back to it must not pass, or a peer could confirm the key by echoing.
    // The next check drops one byte: a tag that is merely a correct beginning is refused as well.
    EXPECT_FALSE(a.PeerTagMatches(ta.data(), ta.size()));
    EXPECT_FALSE(a.PeerTagMatches(tb.data(), tb.size() - 1));
}

TEST(Cpace, ScalarMultWithTheDraftsValidAndInvalidPoints) {
    const auto s = HexArray<32>("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    cpace::Point out{};
    ASSERT_TRUE(cpace::ScalarMultVerify(
        s, HexArray<32>("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"), &out));
    EXPECT_EQ(out, HexArray<32>("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e"));
    // Differs from the accepted point above in its first byte alone, 2b for 2c; not every 32-byte
    // string encodes a point.
    EXPECT_FALSE(cpace::ScalarMultVerify(
        s, HexArray<32>("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"), &out));
    EXPECT_FALSE(cpace::ScalarMultVerify(s, cpace::Point{}, &out));
}

// Fresh random scalars: the same inputs agree, any one input that differs gives keys that differ, and a peer
// message carrying the identity or a bad point ends the exchange.
TEST(Cpace, RandomExchangesAgreeOnlyWhenEveryInputIsTheSame) {
    struct Case {
        const char* name;
        cpace::Bytes prs, ci, sid;
        bool agree;
    } cases[] = {
        {"same inputs", kPrs, kCi, kSid, true},
        {"another PRS", Text("Passwort"), kCi, kSid, false},
        {"another channel", kPrs, Text("other"), kSid, false},
        {"another session", kPrs, kCi, Hex("00"), false},
    };
    for (const Case& c : cases) {
        // Party a keeps the standard inputs in each row and b takes the row's, so a row differs in
        // at most one of PRS, CI and sid.
        cpace::Party a, b;
        ASSERT_TRUE(a.Start(cpace::Party::Role::kInitiator, kPrs, kCi, kSid, kAdA));
        // b sends no associated data while a sends kAdA, yet the first row must agree: the two
        // sides' data need not be equal.
        ASSERT_TRUE(b.Start(cpace::Party::Role::kResponder, c.prs, c.ci, c.sid, {}));
        // Finish succeeds even in the rows that differ. A wrong password is no error at this step;
        // it shows only in the keys and in the tag check, so a caller has to compare tags before
        // relying on the key.
        ASSERT_TRUE(a.Finish(b.OwnMessage().data(), b.OwnMessage().size()));
        ASSERT_TRUE(b.Finish(a.OwnMessage().data(), a.OwnMessage().size()));
        const cpace::Tag tb = b.OwnTag();
        EXPECT_EQ(a.Key() == b.Key(), c.agree) << c.name;
        EXPECT_EQ(a.PeerTagMatches(tb.data(), tb.size()), c.agree) << c.name;
    }
    for (const cpace::Point& bad :
         {cpace::Point{}, HexArray<32>("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c")}) {
        cpace::Party a;
        ASSERT_TRUE(a.Start(cpace::Party::Role::kInitiator, kPrs, kCi, kSid, {}));
        // The message itself is well formed, so it is the point that makes Finish refuse it and
        // not the framing.
        const cpace::Bytes message = cpace::Message(bad, {});
        EXPECT_FALSE(a.Finish(message.data(), message.size()));
    }
}

} // namespace
