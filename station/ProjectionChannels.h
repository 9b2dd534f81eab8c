#pragma once
// What the projection window needs of the station's channel list. All calls come from the main thread, which is
// also the only thread that adds or removes channels, so a slot looked up here stays valid until the call returns.

#include "station/ChannelComposer.h"

#include <string>

class ProjectionChannels {
public:
    virtual ~ProjectionChannels() = default;
    virtual int Count() = 0;
    virtual bool Connected(int slot) = 0;
    // The channel object in the slot; the same pointer for as long as that channel is in the list.
    virtual const void* Identity(int slot) = 0;
    virtual ComposedChannel Picture(int slot) = 0;
    // The peer name as resolved so far: empty until the channel's label was built.
    virtual std::string PeerName(int slot) = 0;
    virtual void Pump() = 0;      // every connected channel's receive path
    virtual void KeepAlive() = 0; // a keep-alive message on every connected channel
    virtual void FeedAudio() = 0; // the first channel's queued sound to its player
};
