/*
 * Decodes each Opus packet to 24 kHz samples, resamples them into m_pending and codes full GSM
 * buffers from its front. m_position, m_last and m_pending carry over between calls, so the
 * packets of one stream must pass through one object in order. Without a decoder or a working
 * encoder, Take refuses every packet.
 */
#include "station/OpusSound.h"

#include "common/audio/GsmCodec.h"
#include "common/audio/GsmFormat.h"

#include <opus.h>

namespace {

constexpr int kDecodeRate = 24000;
constexpr int kMostSamplesPerPacket = kDecodeRate * 120 / 1000; // Opus packets last at most 120 ms
constexpr double kStep = double(kDecodeRate) / double(audio::kHighSampleRate);
constexpr size_t kSamplesPerBuffer = audio::kHighRateBlocksPerBuffer * audio::kGsmSamplesPerBlock;

} // namespace

struct OpusSound::Gsm {
    audio::GsmEncoder encoder;
};

OpusSound::OpusSound() {
    int error = 0;
    m_decoder = opus_decoder_create(kDecodeRate, 1, &error);
    if (error != OPUS_OK)
        m_decoder = nullptr;
    m_gsm = new Gsm;
    m_pending.reserve(kSamplesPerBuffer * 2);
}

OpusSound::~OpusSound() {
    if (m_decoder)
        opus_decoder_destroy(m_decoder);
    delete m_gsm;
}

bool OpusSound::Take(const uint8_t* packet, size_t length, std::vector<std::vector<uint8_t>>& out) {
    if (!m_decoder || !m_gsm->encoder.Ok() || !packet || length == 0 || length > 1275 * 3)
        return false;
    int16_t pcm[kMostSamplesPerPacket];
    const int got = opus_decode(m_decoder, packet, opus_int32(length), pcm, kMostSamplesPerPacket, 0);
    if (got <= 0)
        return false;
    // Linear interpolation between neighbouring samples; the decoder's 24 kHz output holds nothing above 12 kHz,
    // and 22050 Hz keeps up to 11 kHz, so little folds back.
    while (m_position < double(got)) {
        // Position 0 is m_last and position 1 is pcm[0], so 2.25 mixes three quarters of pcm[1]
        // with one quarter of pcm[2].
        const int at = int(m_position);
        const double fraction = m_position - at;
        const double before = at == 0 ? m_last : pcm[at - 1];
        const double after = pcm[at];
        m_pending.push_back(int16_t(before + (after - before) * fraction));
        m_position += kStep;
    }
    // Carries the overshoot into the next packet, so no gap forms at the boundary. From position
    // 0, 120 samples give 111 outputs and end near 120.82, leaving 0.82.
    m_position -= double(got);
    m_last = pcm[got - 1];
    while (m_pending.size() >= kSamplesPerBuffer) {
        std::vector<uint8_t> buffer(audio::kAudioBufferDataBytes);
        for (size_t block = 0; block < audio::kHighRateBlocksPerBuffer; ++block)
            m_gsm->encoder.EncodeBlock(m_pending.data() + block * audio::kGsmSamplesPerBlock,
                                       buffer.data() + block * audio::kGsmBlockBytes);
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(kSamplesPerBuffer));
        out.push_back(std::move(buffer));
    }
    return true;
}
