// GSM 06.10 coding cost against the sound's own duration: one second of a voice-like signal at 22050 samples/s
// (the heavier rate) coded, decoded, and pulled through the station's playback device in 20 ms requests as the
// sound server does. The "x_realtime" counter is seconds of sound per second of processor time.

#include "common/audio/GsmCodec.h"
#include "common/audio/GsmPlaybackDevice.h"
#include "tests/support/PulledPlaybackStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// One synthetic signal feeds three timings. Encoding works on the samples directly, while decoding
// and device playback start from blocks coded before their loops begin. The playback case stands
// in for the sound server: a stub stream keeps the source handed to its Open, and the loop pulls
// samples from that source itself.
constexpr int kRate = 22050;
constexpr size_t kBlocks = kRate / audio::kGsmSamplesPerBlock; // whole blocks in about one second

// The three tones peak at 6000 + 3000 + 1500 = 10500 together and the 3 Hz envelope stays within 0
// to 1, so the cast to int16_t cannot overflow.
std::vector<int16_t> VoiceLike() {
    std::vector<int16_t> s(kBlocks * audio::kGsmSamplesPerBlock);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        s[i] = static_cast<int16_t>(env * (6000 * std::sin(2 * std::numbers::pi * 180 * t) +
                                           3000 * std::sin(2 * std::numbers::pi * 720 * t) +
                                           1500 * std::sin(2 * std::numbers::pi * 2300 * t)));
    }
    return s;
}

// The input must hold at least kBlocks whole blocks, as its size is not checked.
std::vector<uint8_t> Coded(const std::vector<int16_t>& pcm) {
    audio::GsmEncoder enc;
    std::vector<uint8_t> out(kBlocks * audio::kGsmBlockBytes);
    for (size_t b = 0; b < kBlocks; ++b)
        enc.EncodeBlock(&pcm[b * audio::kGsmSamplesPerBlock], &out[b * audio::kGsmBlockBytes]);
    return out;
}

void SetRealtime(benchmark::State& state) {
    const double seconds = double(kBlocks * audio::kGsmSamplesPerBlock) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GsmEncodeOneSecond(benchmark::State& state) {
    const auto pcm = VoiceLike();
    audio::GsmEncoder enc;
    uint8_t block[audio::kGsmBlockBytes];
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b)
            enc.EncodeBlock(&pcm[b * audio::kGsmSamplesPerBlock], block);
        benchmark::DoNotOptimize(block);
    }
    SetRealtime(state);
}
BENCHMARK(BM_GsmEncodeOneSecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GsmDecodeOneSecond(benchmark::State& state) {
    const auto coded = Coded(VoiceLike());
    audio::GsmDecoder dec;
    int16_t pcm[audio::kGsmSamplesPerBlock];
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b)
            dec.DecodeBlock(&coded[b * audio::kGsmBlockBytes], pcm);
        benchmark::DoNotOptimize(pcm);
    }
    SetRealtime(state);
}
BENCHMARK(BM_GsmDecodeOneSecond)->Repetitions(5)->ReportAggregatesOnly(true);

class NullSink : public audio::AudioPlaybackSink {
public:
    void OnBufferDone(audio::AudioBuffer*) override {}
};

void BM_PlaybackDevicePullOneSecond(benchmark::State& state) {
    const auto coded = Coded(VoiceLike());
    auto stream = std::make_unique<testsupport::PulledPlaybackStream>();
    testsupport::PulledPlaybackStream* pulled = stream.get();
    audio::GsmPlaybackDevice device(std::move(stream));
    NullSink sink;
    device.Open(kRate, &sink);
    // Twelve-block buffers, as a presenter sends them at this rate.
    const size_t perBuffer = 12;
    std::vector<audio::AudioBuffer> buffers(kBlocks / perBuffer + 1);
    for (size_t i = 0; i < buffers.size(); ++i) {
        const size_t first = i * perBuffer, n = std::min(perBuffer, kBlocks - first);
        buffers[i].bufferLength = static_cast<uint32_t>(n * audio::kGsmBlockBytes);
        std::copy(coded.begin() + first * audio::kGsmBlockBytes, coded.begin() + (first + n) * audio::kGsmBlockBytes,
                  buffers[i].data.begin());
    }
    std::vector<int16_t> out(kRate / 50);
    for (auto _ : state) {
        for (auto& b : buffers)
            device.Write(&b);
        while (pulled->source->ReadPcm(out.data(), out.size()) > 0) {
        }
        benchmark::DoNotOptimize(out.data());
    }
    device.Close();
    SetRealtime(state);
}
BENCHMARK(BM_PlaybackDevicePullOneSecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
