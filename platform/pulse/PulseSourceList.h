#pragma once
// The PulseAudio server's recording sources, in the server's order.

#include "common/audio/AudioSource.h"

namespace pulse {

class PulseSourceLister : public audio::AudioSourceLister {
public:
    bool ListSources(std::vector<audio::AudioSourceInfo>& out) override;
};

} // namespace pulse
