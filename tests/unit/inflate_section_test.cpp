// Frame sections inflated by the build's inflater (libdeflate where it is installed) against zlib: the same
// streams accepted, the same bytes, the same streams refused, over well-formed, cut, damaged, oversized and
// padded streams.

#include "common/codec/InflatedSection.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using scv2::InflatedSection;

// compressBound gives a room that is enough for any input of this size; compress2 then replaces
// size with the length really written, and the vector is cut to it. Empty input still gives a
// complete stream of several bytes.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(Z_OK, compress2(out.data(), &size, raw.data(), uLong(raw.size()), level));
    out.resize(size);
    return out;
}

// About one byte in four is random, the rest repeat i / 64 in runs of 64. The fixed seed yields
// the same bytes on each run.
std::vector<uint8_t> Raw(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(rng() % 4 == 0 ? rng() : i / 64); // runs with noise, like symbol streams
    return v;
}

TEST(InflateSection, AgreesWithZlib) {
    const std::vector<uint8_t> raw = Raw(50000, 1);
    const std::vector<uint8_t> good = Deflate(raw, 6), fast = Deflate(raw, 1);
    struct Case {
        std::string name;
        std::vector<uint8_t> stream;
        // Room offered for the output. It may exceed the real length, but one byte less than that
        // length is already too little.
        uint64_t capacity;
    };
    std::vector<Case> cases = {
        {"level 6", good, raw.size()},
        {"level 1 with room to spare", fast, raw.size() * 2},
        {"one byte too little room", good, raw.size() - 1},
        {"empty stream", {}, 100},
        {"no room", good, 0},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), raw.size()},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 2), raw.size()},
        {"not zlib", std::vector<uint8_t>(100, 0x55), raw.size()},
        {"empty input deflated", Deflate({}, 6), 16},
    };
    std::vector<uint8_t> padded = good;
    padded.insert(padded.end(), {1, 2, 3, 4, 5});
    cases.push_back({"bytes after the stream", padded, raw.size()});
    std::vector<uint8_t> badSum = good;
    // Only the last byte of the trailing Adler-32 sum changes, so the compressed data itself still
    // decodes.
    badSum.back() ^= 1;
    cases.push_back({"wrong check sum", badSum, raw.size()});
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> flipped = fast;
        // Positions start at 2 to leave the two-byte zlib header intact, so the damage lands in
        // the compressed data or the check sum.
        flipped[2 + rng() % (flipped.size() - 2)] ^= uint8_t(1u << (rng() % 8));
        cases.push_back({"flipped bit " + std::to_string(i), flipped, raw.size()});
    }

    for (const Case& c : cases) {
        // Both sections are new for each case, so no buffer or length is carried over from an
        // earlier stream.
        InflatedSection a, b;
        const bool zlibOk = scv2::InflateSectionWithZlib(c.stream.data(), c.stream.size(), c.capacity, a);
        const bool ok = scv2::InflateSection(c.stream.data(), c.stream.size(), c.capacity, b);
        // No case states its own outcome: zlib decides whether a stream is good, and the build's
        // inflater must decide alike. A refused stream must leave length 0 in both.
        ASSERT_EQ(zlibOk, ok) << c.name;
        ASSERT_EQ(a.length, b.length) << c.name;
        if (ok)
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.length)) << c.name;
        else
            EXPECT_EQ(0u, b.length) << c.name;
    }
}

TEST(InflateSection, BufferIsKeptAndGivenBack) {
    const std::vector<uint8_t> raw = Raw(4096, 2);
    const std::vector<uint8_t> z = Deflate(raw, 6);
    InflatedSection s;
    ASSERT_TRUE(scv2::InflateSection(z.data(), z.size(), 8192, s));
    const uint8_t* first = s.data();
    // 8000 bytes fit into the buffer made for 8192, so the address must not change.
    ASSERT_TRUE(scv2::InflateSection(z.data(), z.size(), 8000, s));
    EXPECT_EQ(first, s.data()) << "a buffer large enough is used again";
    // Grows the buffer to 524288 bytes, 128 times what the next call asks for, to bring about the
    // release.
    ASSERT_TRUE(scv2::InflateSection(z.data(), z.size(), 8192 * 64, s));
    ASSERT_TRUE(scv2::InflateSection(z.data(), z.size(), 4096, s));
    EXPECT_EQ(4096u, s.allocated) << "a buffer far too large is given back";
    EXPECT_EQ(raw.size(), s.length);
}

} // namespace
