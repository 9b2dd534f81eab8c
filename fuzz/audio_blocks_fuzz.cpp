// Audio blocks as a presenter may send them, good or bad, through the station's audio player and the GSM playback
// device down to decoded samples: any type, claimed length and payload must play or be dropped, never overrun.
//
// Input: a sequence of records  [type: 1 byte][claimed length: 2 bytes LE][payload length: 2 bytes LE][payload]
// (payload length capped by what is left). Between records the stream pulls a varying amount of sound.

#include "common/audio/AudioPlayer.h"
#include "common/audio/GsmPlaybackDevice.h"
#include "tests/support/PulledPlaybackStream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace {

class Queue : public audio::AudioBlockQueue {
public:
    size_t AudioBlockCount() override { return blocks.size(); }
    uint32_t OldestAudioBlockType() override { return blocks.empty() ? 0 : blocks.front().type; }
    bool TakeOldestAudioBlock(audio::QueuedAudioBlock& out) override {
        if (blocks.empty())
            return false;
        out = std::move(blocks.front());
        blocks.pop_front();
        return true;
    }
    std::deque<audio::QueuedAudioBlock> blocks;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Queue queue;
    auto stream = std::make_unique<testsupport::PulledPlaybackStream>();
    testsupport::PulledPlaybackStream* pulled = stream.get();
    audio::AudioPlayer player(queue, std::make_unique<audio::GsmPlaybackDevice>(std::move(stream)));
    static int16_t pcm[8192];
    size_t at = 0;
    int records = 0;
    while (at + 5 <= size && records++ < 200) {
        audio::QueuedAudioBlock block;
        block.type = data[at];
        block.byteCount = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        size_t n = size_t(data[at + 3]) | size_t(data[at + 4]) << 8;
        at += 5;
        n = std::min(n, size - at);
        block.payload.assign(data + at, data + at + n);
        at += n;
        if (player.HeldBufferCount() < int(audio::AudioPlayer::kChannelDropLimit))
            queue.blocks.push_back(std::move(block));
        player.FeedTick();
        if (pulled->source)
            pulled->source->ReadPcm(pcm, (records * 977) % 8192);
    }
    player.Close();
    return 0;
}
