// GSM 06.10 WAV49 coding through the project's coder: block geometry, the round-trip quality of a tone, and what
// damaged blocks do.

#include "common/audio/GsmCodec.h"
#include "common/audio/GsmFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace audio;

namespace {

std::vector<int16_t> Sine(double hz, int rate, size_t count, double amplitude = 12000.0) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate)));
    return s;
}

std::vector<int16_t> RoundTrip(const std::vector<int16_t>& in, std::vector<uint8_t>* coded = nullptr) {
    GsmEncoder enc;
    GsmDecoder dec;
    EXPECT_TRUE(enc.Ok() && dec.Ok());
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at + kGsmSamplesPerBlock <= in.size(); at += kGsmSamplesPerBlock) {
        uint8_t block[kGsmBlockBytes];
        EXPECT_EQ(enc.EncodeBlock(&in[at], block), 1);
        if (coded)
            coded->insert(coded->end(), block, block + kGsmBlockBytes);
        EXPECT_EQ(dec.DecodeBlock(block, &out[at]), 1);
    }
    return out;
}

// Signal-to-noise ratio in dB of b against a, skipping the coder's settling time.
double SnrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t skip) {
    double signal = 0, noise = 0;
    for (size_t i = skip; i < a.size(); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

} // namespace

TEST(GsmFormat, ConstantsOfBothRates) {
    EXPECT_EQ(AudioFormatForFlag(1).sampleRate, 8000);
    EXPECT_EQ(AudioFormatForFlag(1).messageType, 1u);
    EXPECT_EQ(AudioFormatForFlag(1).bufferBytes, 260u);
    EXPECT_EQ(AudioFormatForFlag(0).sampleRate, 22050);
    EXPECT_EQ(AudioFormatForFlag(0).messageType, 2u);
    EXPECT_EQ(AudioFormatForFlag(0).bufferBytes, 780u);
    EXPECT_EQ(GsmAverageBytesPerSecond(8000), 1625u);
    EXPECT_EQ(GsmAverageBytesPerSecond(22050), 4478u);
    EXPECT_EQ(SampleRateForMessageType(2), 22050);
    EXPECT_EQ(SampleRateForMessageType(1), 8000);
    EXPECT_EQ(SampleRateForMessageType(77), 8000);
}

// Measured here: 1 kHz at 8000 samples/s round-trips at about 33 dB; the floor leaves room for libgsm versions.
TEST(GsmCodec, OneKilohertzSineRoundTripsAboveTheFloor) {
    constexpr double kFloorDb = 30.0;
    const auto in = Sine(1000.0, 8000, 8000);
    std::vector<uint8_t> coded;
    const auto out = RoundTrip(in, &coded);
    EXPECT_EQ(coded.size(), 8000 / kGsmSamplesPerBlock * kGsmBlockBytes);
    const double snr = SnrDb(in, out, 2 * kGsmSamplesPerBlock);
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("1 kHz sine GSM round trip SNR: %.2f dB\n", snr);
    EXPECT_GT(snr, kFloorDb);
}

TEST(GsmCodec, ResetStartsTheStreamOver) {
    // The coder carries state from block to block; after a reset it codes exactly like a fresh one.
    const auto in = Sine(440.0, 8000, 4 * kGsmSamplesPerBlock);
    auto codeAll = [&](GsmEncoder& enc) {
        std::vector<uint8_t> bytes(in.size() / kGsmSamplesPerBlock * kGsmBlockBytes);
        for (size_t b = 0; b < in.size() / kGsmSamplesPerBlock; ++b)
            enc.EncodeBlock(&in[b * kGsmSamplesPerBlock], &bytes[b * kGsmBlockBytes]);
        return bytes;
    };
    GsmEncoder used, fresh;
    const auto first = codeAll(used);
    const auto continued = codeAll(used);
    used.Reset();
    EXPECT_NE(first, continued);
    EXPECT_EQ(codeAll(used), first);
    EXPECT_EQ(codeAll(fresh), first);
}

TEST(GsmCodec, SilenceStaysQuiet) {
    const std::vector<int16_t> in(8 * kGsmSamplesPerBlock, 0);
    const auto out = RoundTrip(in);
    for (int16_t s : out)
        EXPECT_LE(std::abs(s), 16);
}

TEST(GsmCodec, ArbitraryBytesDecodeToBoundedSound) {
    // Blocks from the network are not trusted: any 65 bytes decode to 320 samples without harm.
    GsmDecoder dec;
    uint32_t x = 12345;
    for (int n = 0; n < 200; ++n) {
        uint8_t block[kGsmBlockBytes];
        for (auto& byte : block) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 24);
        }
        int16_t samples[kGsmSamplesPerBlock];
        dec.DecodeBlock(block, samples);
    }
    uint8_t ones[kGsmBlockBytes];
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    int16_t samples[kGsmSamplesPerBlock];
    dec.DecodeBlock(ones, samples);
    SUCCEED();
}
