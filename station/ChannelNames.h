#pragma once
// The names the projection shows for its presenters, on labels and in the window menu. A presenter that announced
// a name for itself is shown by it. Otherwise it is shown by its host name: the first label of the reverse name of
// its address, looked up on a thread of its own the first time the name is asked for; the dotted address stands
// in until the lookup answers, so a slow name service never holds up the display. Names are at most 255 bytes.
//
// Names are kept per channel token (PerChannel.h): a new channel starts afresh even when it comes from the same
// address or its objects reuse a gone channel's memory. A lookup's thread shares only its result with this
// object, and may outlive both the channel and this object. Main thread only.

#include "station/PerChannel.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class ChannelNames {
public:
    static constexpr size_t kMaxNameBytes = 255;
    // Finds the host name of a dotted address; false when it has none. May take long; runs off the main thread.
    using ReverseLookup = std::function<bool(const std::string& dotted, std::string& name)>;

    explicit ChannelNames(ReverseLookup lookup = SystemReverseLookup);
    ChannelNames(const ChannelNames&) = delete;
    ChannelNames& operator=(const ChannelNames&) = delete;

    // The name to show now for the channel of `token`, whose peer has the dotted address `dotted` (empty when not
    // known: no lookup then). `announced` is the name the presenter gave itself, empty when none: it wins whenever
    // it is not empty, and no lookup is started for it.
    std::string NameFor(const ChannelToken& token, const std::string& dotted, const std::string& announced = {});
    // Channels with a lookup started (or done) that are still around.
    size_t Known() {
        m_lookups.Forget();
        return m_lookups.Size();
    }

    // The peer name for a dotted address: the first label of its reverse name, or the address when the lookup
    // finds none; at most 255 bytes.
    static std::string PeerNameFrom(const std::string& dotted, const ReverseLookup& lookup);
    // The platform's host name service.
    static bool SystemReverseLookup(const std::string& dotted, std::string& name);
    // The first `limit` bytes of a name, shortened further so that no UTF-8 sequence is cut in two.
    static std::string Bounded(const std::string& name, size_t limit = kMaxNameBytes);

private:
    struct Lookup; // shared with the lookup's thread
    ReverseLookup m_lookup;
    PerChannel<std::shared_ptr<Lookup>> m_lookups;
};
