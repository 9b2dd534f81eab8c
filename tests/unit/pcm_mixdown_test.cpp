// The mixer's sound into the GSM path's samples: channels averaged, rates converted with the count of samples and
// the pitch kept, packets cut anywhere giving the same samples as one whole, and bad values held in range.
#include "common/audio/PcmMixdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using audio::PcmMixdown;

// A stereo float tone of `hz` at `rate`, the right channel silent.
std::vector<float> StereoTone(double hz, int rate, double seconds) {
    // Samples are interleaved, left then right, so a frame is two floats and callers pass half the
    // vector's size as the frame count.
    std::vector<float> out;
    for (int i = 0; i < int(rate * seconds); ++i) {
        out.push_back(float(0.5 * std::sin(2 * M_PI * hz * i / rate)));
        out.push_back(0.0f);
    }
    return out;
}

// Zero crossings per second, upward: the tone's frequency.
double Frequency(const std::vector<int16_t>& samples, int rate) {
    // Counts steps from below zero to zero or above and divides by the duration. About 1200
    // crossings in 16000 samples at 8000 per second give 600 Hz. The tone's start at zero is not
    // counted, which the tolerance of 3 Hz, six crossings in two seconds, easily covers.
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * double(rate) / double(samples.size());
}

TEST(PcmMixdown, RatesChangeWithThePitchAndTheLengthKept) {
    const struct {
        int inRate, outRate;
    } cases[] = {{48000, 8000}, {44100, 8000}, {44100, 22050}, {8000, 22050}, {8000, 8000}};
    for (const auto& c : cases) {
        const std::vector<float> tone = StereoTone(600, c.inRate, 2.0);
        PcmMixdown mix(PcmMixdown::Format::Float32, 2, c.inRate, c.outRate);
        std::vector<int16_t> out;
        mix.Convert(tone.data(), tone.size() / 2, out);
        EXPECT_NEAR(double(out.size()), 2.0 * c.outRate, 2.0) << c.inRate << " -> " << c.outRate;
        EXPECT_NEAR(Frequency(out, c.outRate), 600.0, 3.0) << c.inRate << " -> " << c.outRate;
        int16_t peak = 0;
        for (int16_t s : out)
            peak = std::max<int16_t>(peak, s);
        // Half amplitude on the left and silence on the right average to a quarter of full scale,
        // about 8192.
        EXPECT_NEAR(peak, 0.25 * 32767, 400) << "the two channels averaged";
    }
}

TEST(PcmMixdown, PacketsCutAnywhereGiveTheSameSamples) {
    const std::vector<float> tone = StereoTone(440, 48000, 0.5);
    PcmMixdown whole(PcmMixdown::Format::Float32, 2, 48000, 8000);
    std::vector<int16_t> once;
    whole.Convert(tone.data(), tone.size() / 2, once);
    PcmMixdown cut(PcmMixdown::Format::Float32, 2, 48000, 8000);
    std::vector<int16_t> pieces;
    // Counts frames, not floats, hence the factor of two wherever it is used as an index.
    size_t at = 0;
    for (size_t n : {1u, 7u, 480u, 1u, 1000u, 333u}) {
        while (at < tone.size() / 2) {
            const size_t take = std::min(n, tone.size() / 2 - at);
            cut.Convert(tone.data() + at * 2, take, pieces);
            at += take;
            // One packet of each size. The six take 1822 of the 24000 frames, and the call after
            // the loop converts the rest in one piece.
            if (take == n)
                break;
        }
    }
    if (at < tone.size() / 2)
        cut.Convert(tone.data() + at * 2, tone.size() / 2 - at, pieces);
    EXPECT_EQ(once, pieces);
}

TEST(PcmMixdown, IntegerSamplesSilenceAndValuesOutOfRange) {
    const int16_t stereo[4] = {32767, 32767, -32768, -32768};
    PcmMixdown ints(PcmMixdown::Format::Int16, 2, 8000, 8000);
    std::vector<int16_t> out;
    ints.Convert(stereo, 2, out);
    // Feeds the first frame again, only to push out the second one, which was held back until its
    // successor was known.
    ints.Convert(stereo, 1, out);
    ASSERT_EQ(out.size(), 2u) << "each sample once the next one is known";
    EXPECT_NEAR(out[0], 32767, 2);
    EXPECT_NEAR(out[1], -32767, 1);

    const float wild[3] = {40.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    PcmMixdown floats(PcmMixdown::Format::Float32, 1, 8000, 8000);
    out.clear();
    floats.Convert(wild, 3, out);
    // Pushes out the last of the three values. Infinity and NaN both come out as 0, while the
    // finite 40.0 is clipped to full scale.
    floats.Silence(1, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 32767) << "clipped";
    EXPECT_EQ(out[1], 0) << "not a number counts as silence";
    EXPECT_EQ(out[2], 0);

    out.clear();
    floats.Silence(80, out);
    EXPECT_EQ(out, std::vector<int16_t>(80, 0)) << "the last of the earlier samples was silent too";

    // With zero channels the converter yields no samples.
    PcmMixdown unusable(PcmMixdown::Format::Float32, 0, 48000, 8000);
    out.clear();
    unusable.Convert(wild, 3, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
