#pragma once
// What the projection window needs of the station's channel list: what to show, nothing of the channels' own work
// (their pump, keep-alives and sound run on the list's own timer, ChannelDutyTimer). All calls come from the main
// thread, which is also the only thread that adds or removes channels, so a slot looked up here stays valid until
// the call returns.

#include "station/ChannelComposer.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A channel's counters, for the station's statistics file.
struct ChannelCounters {
    uint64_t decoded = 0;
    uint64_t failed = 0;
    uint64_t decodeMicroseconds = 0;
    size_t queued = 0;
    int acksOwed = 0;
};

class ProjectionChannels {
public:
    virtual ~ProjectionChannels() = default;
    virtual int Count() = 0;
    virtual bool Connected(int slot) = 0;
    // The channel object in the slot; the same pointer for as long as that channel is in the list.
    virtual const void* Identity(int slot) = 0;
    // The picture and the label to compose. The label is kept for the channel object in the slot alone: a new
    // channel starts without one, even at a gone channel's address.
    virtual ComposedChannel Picture(int slot) = 0;
    // The name to show for the presenter now (ChannelNames): the name it announced, or its host name once the
    // reverse lookup (started by the first call, off the main thread) has answered, its address until then.
    virtual std::string PeerName(int slot) = 0;
    // Acknowledgements made due by decoded frames, on every connected channel.
    virtual void SendDueAcknowledgements() = 0;
    // Ends the presenter's connection (its place is freed by the purge that follows).
    virtual void Disconnect(int slot) = 0;
    // Moderation: a held presenter waits for the operator's Show (Admit) or Refuse.
    virtual bool Held(int slot) {
        (void)slot;
        return false;
    }
    virtual void Admit(int slot) { (void)slot; }
    virtual void Refuse(int slot) { (void)slot; }
    // Whose sound is heard: the operator's choice from the window menu; by default the first slot's.
    virtual void ChooseSound(int slot) { (void)slot; }
    virtual bool SoundFrom(int slot) { return slot == 0; }
    virtual ChannelCounters Counters(int slot) {
        (void)slot;
        return {};
    }
};
