// The project's GSM 06.10 coding checked against SoX, an independent implementation of Microsoft's GSM 6.10 WAV
// format (tag 49): SoX's format record is the one both programs use, SoX's blocks are byte for byte the project's,
// and SoX plays the project's blocks back to the same samples as the project's decoder.

#include "common/audio/GsmCodec.h"
#include "common/audio/GsmFormat.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace testsupport;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The body of a RIFF chunk of the given id, empty when there is none.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& wav, const char* id) {
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, &wav[at + 4], 4);
        if (std::memcmp(&wav[at], id, 4) == 0)
            return std::vector<uint8_t>(wav.begin() + at + 8, wav.begin() + std::min(wav.size(), at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// Byte by byte: g++ 12 takes an insert of a list into an empty vector for an overflow (at -O3).
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    for (int shift : {0, 8})
        v.push_back(uint8_t(x >> shift));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift : {0, 8, 16, 24})
        v.push_back(uint8_t(x >> shift));
}

// The sound system's format record for GSM 6.10 mono at this rate:
//   tag 49 | channels 1 | rate | rate * 13 / 64 | block align 65 | bits 0 | extra size 2 | 320 samples per block
std::vector<uint8_t> FormatRecord(int rate) {
    std::vector<uint8_t> f;
    Put16(f, audio::kGsmFormatTag);
    Put16(f, 1);
    Put32(f, uint32_t(rate));
    Put32(f, audio::GsmAverageBytesPerSecond(rate));
    Put16(f, uint16_t(audio::kGsmBlockBytes));
    Put16(f, 0);
    Put16(f, 2);
    Put16(f, uint16_t(audio::kGsmSamplesPerBlock));
    return f;
}

std::vector<uint8_t> GsmWav(int rate, const std::vector<uint8_t>& blocks, uint32_t samples) {
    std::vector<uint8_t> fmt = FormatRecord(rate), w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    w.insert(w.end(), {'f', 'm', 't', ' '});
    Put32(w, uint32_t(fmt.size()));
    w.insert(w.end(), fmt.begin(), fmt.end());
    w.insert(w.end(), {'f', 'a', 'c', 't'});
    Put32(w, 4);
    Put32(w, samples);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    Put32(w, uint32_t(blocks.size()));
    w.insert(w.end(), blocks.begin(), blocks.end());
    const uint32_t riff = uint32_t(w.size() - 8);
    std::memcpy(&w[4], &riff, 4);
    return w;
}

class GsmAgainstSox : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (RunCommand("command -v sox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "sox is not installed (scripts/setup-deps installs it)";
    }
    TempDir dir;
};

} // namespace

TEST_P(GsmAgainstSox, SoxCodesTheSameBlocksWithTheSameFormatRecord) {
    const int rate = GetParam();
    const size_t blocks = 20;
    WriteSineFile(dir.file("in.raw"), 440.0, rate, double(blocks * audio::kGsmSamplesPerBlock) / rate);
    const auto pcm = ReadRawFile(dir.file("in.raw"));
    ASSERT_EQ(pcm.size(), blocks * audio::kGsmSamplesPerBlock);
    ASSERT_EQ(0, RunCommand("sox -t raw -r " + std::to_string(rate) + " -c 1 -e signed -b 16 " + dir.file("in.raw") +
                            " -t wav -e gsm-full-rate " + dir.file("sox.wav")));
    const auto wav = ReadBytes(dir.file("sox.wav"));
    // Every field but the average byte rate, which is informational: SoX rounds 22050 * 65 / 320 to 4479 where
    // the record of both programs truncates it to 4478.
    auto soxRecord = Chunk(wav, "fmt "), ourRecord = FormatRecord(rate);
    ASSERT_EQ(soxRecord.size(), ourRecord.size());
    std::fill(soxRecord.begin() + 8, soxRecord.begin() + 12, 0);
    std::fill(ourRecord.begin() + 8, ourRecord.begin() + 12, 0);
    EXPECT_EQ(soxRecord, ourRecord);

    audio::GsmEncoder enc;
    std::vector<uint8_t> ours(blocks * audio::kGsmBlockBytes);
    for (size_t b = 0; b < blocks; ++b)
        enc.EncodeBlock(&pcm[b * audio::kGsmSamplesPerBlock], &ours[b * audio::kGsmBlockBytes]);
    EXPECT_EQ(Chunk(wav, "data"), ours);
}

TEST_P(GsmAgainstSox, SoxPlaysOurBlocksAsOurDecoderDoes) {
    const int rate = GetParam();
    const size_t blocks = 20;
    WriteSineFile(dir.file("in.raw"), 1000.0, rate, double(blocks * audio::kGsmSamplesPerBlock) / rate);
    const auto pcm = ReadRawFile(dir.file("in.raw"));
    audio::GsmEncoder enc;
    audio::GsmDecoder dec;
    std::vector<uint8_t> coded(blocks * audio::kGsmBlockBytes);
    std::vector<int16_t> decoded(pcm.size());
    for (size_t b = 0; b < blocks; ++b) {
        enc.EncodeBlock(&pcm[b * audio::kGsmSamplesPerBlock], &coded[b * audio::kGsmBlockBytes]);
        dec.DecodeBlock(&coded[b * audio::kGsmBlockBytes], &decoded[b * audio::kGsmSamplesPerBlock]);
    }
    const auto wav = GsmWav(rate, coded, uint32_t(pcm.size()));
    std::ofstream(dir.file("ours.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    ASSERT_EQ(0, RunCommand("sox " + dir.file("ours.wav") + " -t raw -e signed -b 16 " + dir.file("sox.raw")));
    EXPECT_EQ(ReadRawFile(dir.file("sox.raw")), decoded);
}

INSTANTIATE_TEST_SUITE_P(BothRates, GsmAgainstSox, ::testing::Values(8000, 22050),
                         [](const auto& info) { return "Rate" + std::to_string(info.param); });
