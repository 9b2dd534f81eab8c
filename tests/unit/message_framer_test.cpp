// The message framing alone, fed bytes the way reads deliver them: whole, in fragments, and broken.

#include "common/net/MessageFramer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Result = MessageFramer::Result;

// Builds one message as it travels: the encoded header, whose length field is taken from the
// payload, and the payload straight behind it. The tests break such a message on purpose
// afterwards, so it must start out valid.
Bytes Message(uint16_t type, const Bytes& payload, uint32_t value = 0) {
    Bytes wire(MessageHeader::kSize);
    MessageHeader::Make(type, uint32_t(payload.size()), 0, value, 0).Encode(wire.data());
    wire.insert(wire.end(), payload.begin(), payload.end());
    return wire;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The defaulted comparison covers the payload bytes as well, so whole lists of messages can be
// compared in one check.
struct Taken {
    uint16_t type;
    uint32_t value;
    Bytes payload;
    bool operator==(const Taken&) const = default;
};

// Takes every whole message out; stops at kNeedMore or a violation, which it reports.
std::vector<Taken> TakeAll(MessageFramer& framer, MessageRecord& record, bool* violated = nullptr) {
    std::vector<Taken> taken;
    for (;;) {
        const Result r = framer.Next(record);
        // A message that comes together with a violation is still whole and valid in the record,
        // so it is collected before the loop ends.
        if (r == Result::kMessage || r == Result::kMessageThenViolation)
            taken.push_back({record.header.type, record.header.value,
                             Bytes(record.Payload(), record.Payload() + record.PayloadLength())});
        if (r == Result::kMessage)
            continue;
        // Written on each call that passes a pointer, also with false when the framer merely needs
        // more bytes. Callers may therefore start the flag at either value.
        if (violated)
            *violated = r == Result::kViolation || r == Result::kMessageThenViolation;
        return taken;
    }
}

const Bytes kPayloadA = {1, 2, 3, 4, 5};
// Round brackets make 3000 bytes of 0xAB; curly ones would be read as a list of two values.
const Bytes kPayloadB(3000, 0xAB);

// The framer must give the same result however the reads fall: inside a header, inside a payload,
// or over several messages at once. The middle message has no payload, so it is complete as soon
// as its header is.
TEST(MessageFramer, EveryCutOfAStreamGivesTheSameMessages) {
    const Bytes stream = Concat({Message(3, kPayloadA, 7), Message(9, {}, 123), Message(4, kPayloadB, 3000)});
    const std::vector<Taken> expected = {{3, 7, kPayloadA}, {9, 123, {}}, {4, 3000, kPayloadB}};
    for (size_t cut :
         {size_t(1), size_t(2), size_t(16), size_t(17), size_t(18), size_t(22), size_t(4096), stream.size()}) {
        for (bool inPlace : {false, true}) {
            // A fresh framer and record for each cut and each way of appending, so no bytes carry
            // over from the round before.
            MessageFramer framer;
            MessageRecord record;
            std::vector<Taken> taken;
            for (size_t at = 0; at < stream.size(); at += cut) {
                // The last piece is shortened to what is left of the stream.
                const size_t n = std::min(cut, stream.size() - at);
                if (inPlace) {
                    // The way in without an extra copy: PrepareAppend gives room for n bytes in
                    // the framer, the caller writes them there, and Commit makes them count.
                    // Append does the same from the caller's own buffer, so both must end in equal
                    // messages.
                    uint8_t* room = framer.PrepareAppend(n);
                    ASSERT_NE(room, nullptr);
                    std::memcpy(room, stream.data() + at, n);
                    ASSERT_TRUE(framer.Commit(n));
                } else {
                    ASSERT_TRUE(framer.Append(stream.data() + at, n));
                }
                // Starts true so that the check below passes only if TakeAll really cleared it.
                bool violated = true;
                for (Taken& t : TakeAll(framer, record, &violated))
                    taken.push_back(std::move(t));
                ASSERT_FALSE(violated) << "cut " << cut;
            }
            EXPECT_EQ(taken, expected) << "cut " << cut << (inPlace ? " in place" : " copied");
            EXPECT_EQ(framer.Buffered(), 0u);
        }
    }
}

// One byte short of the whole, Next must consume nothing: the buffered count stays at all the
// bytes given, and the single missing byte then completes the message.
TEST(MessageFramer, AnIncompleteMessageWaits) {
    const Bytes m = Message(3, kPayloadB);
    MessageFramer framer;
    MessageRecord record;
    ASSERT_TRUE(framer.Append(m.data(), m.size() - 1));
    EXPECT_EQ(framer.Next(record), Result::kNeedMore);
    EXPECT_EQ(framer.Buffered(), m.size() - 1);
    ASSERT_TRUE(framer.Append(m.data() + m.size() - 1, 1));
    EXPECT_EQ(framer.Next(record), Result::kMessage);
    EXPECT_EQ(record.PayloadLength(), kPayloadB.size());
}

// The record's buffer is the caller's: a larger one is kept for smaller messages.
TEST(MessageFramer, TheRecordKeepsItsLargestBuffer) {
    const Bytes stream = Concat({Message(3, kPayloadB), Message(3, kPayloadA)});
    MessageFramer framer;
    MessageRecord record;
    ASSERT_TRUE(framer.Append(stream.data(), stream.size()));
    ASSERT_EQ(framer.Next(record), Result::kMessage);
    // Remembered before the second Next, which refills the same record. The 5-byte message must
    // land at this very address, with the capacity still 3000. The first payload is overwritten by
    // it, so a caller has to be done with a payload before calling Next again.
    const uint8_t* buffer = record.Payload();
    ASSERT_EQ(framer.Next(record), Result::kMessage);
    EXPECT_EQ(record.Payload(), buffer);
    EXPECT_EQ(record.PayloadCapacity(), kPayloadB.size());
    EXPECT_EQ(Bytes(record.Payload(), record.Payload() + 5), kPayloadA);
}

// Overwrites the length field, four bytes from offset 6 with the lowest first: 800000 is
// 0x000C3500 and is stored as 00 35 0C 00. The message comes in by value, so the caller's good
// copy stays intact, and the payload keeps its real size.
Bytes WithLength(Bytes m, uint32_t length) {
    m[6] = uint8_t(length);
    m[7] = uint8_t(length >> 8);
    m[8] = uint8_t(length >> 16);
    m[9] = uint8_t(length >> 24);
    return m;
}

TEST(MessageFramer, BrokenHeadersAreViolationsThatEmptyTheFramer) {
    const Bytes good = Message(3, kPayloadA);
    struct Case {
        std::string name;
        Bytes stream;
        size_t messagesBefore; // whole messages handed out before the violation
        // A stray byte behind a message is seen at once when it comes with the message; on its own it is judged
        // when a header's worth of bytes is there.
        bool sameRead = false;
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < 4; ++i) {
        Bytes bad = good;
        // Flips a single bit, which for a letter changes only its case: S becomes s. The magic
        // must match exactly.
        bad[i] ^= 0x20;
        cases.push_back({"magic byte " + std::to_string(i), bad, 0});
    }
    // One above the largest length allowed, so this is the smallest length that must be refused.
    cases.push_back({"payload length 799001", WithLength(good, MessageHeader::kMaxPayloadLength + 1), 0});
    cases.push_back({"payload length 2^32 - 1", WithLength(good, 0xFFFFFFFFu), 0});
    cases.push_back({"bad header after a good message", Concat({good, WithLength(good, 800000)}), 1});
    cases.push_back({"a byte after a message that is not S", Concat({good, Bytes{'X'}}), 1, true});
    // The valid message at the end is never handed out: the framer does not search for the next
    // magic after garbage, so the count stays at 1.
    cases.push_back({"SENT resumed after garbage", Concat({good, Bytes{0, 'S', 'E', 'N', 'T'}, good}), 1});
    for (const Case& c : cases) {
        for (bool whole : {true, false}) {
            if (c.sameRead && !whole)
                continue;
            MessageFramer framer;
            MessageRecord record;
            bool violated = false;
            std::vector<Taken> taken;
            // Whole: one append, then extraction. Byte by byte: extraction after every byte.
            const size_t step = whole ? c.stream.size() : 1;
            // Stops at the first violation. The framer is empty by then and would take later bytes
            // as the start of a new stream, which would spoil the counts checked below.
            for (size_t at = 0; at < c.stream.size() && !violated; at += step) {
                // A violation can show in two places: Append refuses the bytes itself, or it
                // accepts them and Next reports it once the good messages before are out.
                if (!framer.Append(c.stream.data() + at, std::min(step, c.stream.size() - at))) {
                    violated = true;
                    break;
                }
                for (Taken& t : TakeAll(framer, record, &violated))
                    taken.push_back(std::move(t));
            }
            EXPECT_TRUE(violated) << c.name;
            EXPECT_EQ(taken.size(), c.messagesBefore) << c.name;
            EXPECT_EQ(framer.Buffered(), 0u) << c.name;
        }
    }
}

// A largest message is accepted; after a violation the framer takes a new stream from its start.
TEST(MessageFramer, LargestMessageAndAFreshStreamAfterAViolation) {
    const Bytes largest = Message(3, Bytes(MessageHeader::kMaxPayloadLength, 0x5A));
    MessageFramer framer;
    MessageRecord record;
    const Bytes bad = {'X', 'E', 'N', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The wrong first letter is refused in Append already. The same framer is used on below,
    // without any reset by the caller.
    EXPECT_FALSE(framer.Append(bad.data(), bad.size()));
    EXPECT_EQ(framer.Buffered(), 0u);
    ASSERT_TRUE(framer.Append(largest.data(), largest.size()));
    ASSERT_EQ(framer.Next(record), Result::kMessage);
    EXPECT_EQ(record.PayloadLength(), MessageHeader::kMaxPayloadLength);
    // The payload's last byte, to show that the message arrived to its very end.
    EXPECT_EQ(record.Payload()[MessageHeader::kMaxPayloadLength - 1], 0x5A);
}

} // namespace
