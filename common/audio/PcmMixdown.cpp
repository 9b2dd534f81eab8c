#include "common/audio/PcmMixdown.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

PcmMixdown::PcmMixdown(Format format, int channels, int inRate, int outRate)
    : m_format(format), m_channels(channels),
      m_step(inRate > 0 && outRate > 0 && channels > 0 ? double(inRate) / double(outRate) : 0) {}

void PcmMixdown::Push(float mono, std::vector<int16_t>& out) {
    if (!m_havePrevious) {
        m_previous = mono;
        m_havePrevious = true;
        m_position = 0;
        return;
    }
    // Output samples fall between the previous input frame (position 0, included) and this one (position 1, the
    // next interval's).
    while (m_position < 1.0) {
        const double t = m_position;
        const double value = (1.0 - t) * m_previous + t * mono;
        const double scaled = std::clamp(value * 32767.0, -32768.0, 32767.0);
        out.push_back(int16_t(std::lround(scaled)));
        m_position += m_step;
    }
    m_position -= 1.0;
    m_previous = mono;
}

void PcmMixdown::Convert(const void* data, size_t frames, std::vector<int16_t>& out) {
    if (m_step <= 0 || !data)
        return;
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c) {
            const size_t at = f * size_t(m_channels) + size_t(c);
            if (m_format == Format::Float32) {
                float v;
                std::memcpy(&v, static_cast<const unsigned char*>(data) + at * sizeof v, sizeof v);
                sum += std::isfinite(v) ? v : 0.0f;
            } else {
                int16_t v;
                std::memcpy(&v, static_cast<const unsigned char*>(data) + at * sizeof v, sizeof v);
                sum += float(v) / 32768.0f;
            }
        }
        Push(sum / float(m_channels), out);
    }
}

void PcmMixdown::Silence(size_t frames, std::vector<int16_t>& out) {
    if (m_step <= 0)
        return;
    for (size_t f = 0; f < frames; ++f)
        Push(0.0f, out);
}

} // namespace audio
