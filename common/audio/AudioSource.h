#pragma once
// One recording source as the sound server lists it. Ordinary sources count as microphones and monitor sources
// ("what you hear" of an output) as analog inputs; anything else is never offered for presenting.

#include <string>
#include <vector>

namespace audio {

enum class AudioSourceKind { Microphone, Analog, Other };

struct AudioSourceInfo {
    std::string name;        // the server's identifier, used to record from it
    std::string description; // what the user reads
    AudioSourceKind kind = AudioSourceKind::Other;
};

// The source list of the machine's sound server. Implementations report false when there is no server to ask
// (the machine has no sound system), true with a possibly empty list otherwise.
class AudioSourceLister {
public:
    virtual ~AudioSourceLister() = default;
    virtual bool ListSources(std::vector<AudioSourceInfo>& out) = 0;
};

} // namespace audio
