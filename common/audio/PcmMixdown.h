#pragma once
// Sound as a system's mixer hands it over (interleaved channels of 32-bit float or 16-bit integer samples at the
// mixer's rate) turned into the signed 16-bit mono samples at the rate the GSM path records: the channels averaged,
// then resampled by linear interpolation, the position kept between calls so a stream cut into packets anywhere
// sounds the same as one whole.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

class PcmMixdown {
public:
    enum class Format { Float32, Int16 };
    // inRate and outRate in samples per second; channels at least 1. Unusable values give no output.
    PcmMixdown(Format format, int channels, int inRate, int outRate);

    // Appends the converted samples of `frames` frames at `data` to `out`.
    void Convert(const void* data, size_t frames, std::vector<int16_t>& out);
    // `frames` frames of silence (a packet the mixer marked silent), converted likewise.
    void Silence(size_t frames, std::vector<int16_t>& out);

private:
    void Push(float mono, std::vector<int16_t>& out);

    Format m_format;
    int m_channels;
    double m_step;         // input frames per output sample
    double m_position = 0; // of the next output sample, in input frames after m_previous
    float m_previous = 0;
    bool m_havePrevious = false;
};

} // namespace audio
