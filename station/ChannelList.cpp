#include "station/ChannelList.h"

#include "common/net/ByteTransport.h"
#include "common/net/WireProtocol.h"
#include "station/StationSettings.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <utility>

ChannelList::ChannelList(StationChannelHooks hooks) : m_hooks(std::move(hooks)) {}

ChannelList::~ChannelList() {
    CloseAll();
}

StationChannel* ChannelList::Channel(int i) const {
    if (i < 0 || i >= kSlots)
        return nullptr;
    return m_slots[size_t(i)].get();
}

bool ChannelList::Add(std::unique_ptr<StationChannel> channel) {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = m_count.load();
    if (n >= kSlots)
        return false;
    m_slots[size_t(n)] = std::move(channel);
    m_count.store(n + 1);
    return true;
}

void ChannelList::Purge() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = m_count.load();
    int i = 0;
    while (i < n) {
        if (m_slots[size_t(i)]->Connected()) {
            ++i;
            continue;
        }
        std::unique_ptr<StationChannel> gone = std::move(m_slots[size_t(i)]);
        m_waiting.Left(gone->Peer(), StationChannel::SteadyMs());
        for (int k = i; k + 1 < n; ++k)
            m_slots[size_t(k)] = std::move(m_slots[size_t(k + 1)]);
        --n;
        m_count.store(n);
        gone->ShutdownSending();
        gone->Close();
        // The walk goes on with the channel that moved into slot i.
    }
}

int ChannelList::Alive(int i) const {
    StationChannel* c = (i >= 0 && i < Count()) ? Channel(i) : nullptr;
    return c ? c->IsAlive(StationChannel::Now()) : 0;
}

void ChannelList::Pump() {
    for (int i = 0; i < Count(); ++i) {
        StationChannel* c = Channel(i);
        if (c && c->Connected())
            c->Connection().OnReceive(0);
        if (c && c->MustClose()) {
            m_waiting.Misbehaved(c->Peer(), StationChannel::SteadyMs());
            c->Connection().OnClose(0);
        }
    }
}

void ChannelList::KeepAlive() {
    for (int i = 0; i < Count(); ++i) {
        StationChannel* c = Channel(i);
        if (c && c->Connected())
            wire::SendKeepAlive(c->Connection());
    }
}

void ChannelList::CloseAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = m_count.load();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<StationChannel> gone = std::move(m_slots[size_t(i)]);
        if (gone) {
            gone->ShutdownSending();
            gone->Close();
        }
    }
    m_count.store(0);
}

int ChannelList::RunTimerDuties(int tickCount) {
    int ran = 0;
    if (tickCount % 2 == 0) {
        Pump();
        ran |= 1;
    }
    if (tickCount % 100 == 0) {
        KeepAlive();
        ran |= 2;
    }
    return ran;
}

void ChannelList::FeedAudio() {
    if (Count() > 0) {
        if (StationChannel* first = Channel(0))
            first->AudioPlayer().FeedTick();
    }
}

int ChannelList::Limit() {
    return StationSettings::MultiScreen() == 0 ? 1 : kMultiScreenLimit;
}

StationChannel* ChannelList::Squatter() const {
    StationChannel* found = nullptr;
    for (int i = 0; i < Count(); ++i) {
        StationChannel* c = Channel(i);
        if (!c || !c->Connected() || c->AdmittedForMs() < kSquatMs || c->FramelessMs() < kSquatMs)
            continue;
        if (!found || c->FramelessMs() > found->FramelessMs())
            found = c;
    }
    return found;
}

int ChannelList::Admit(std::unique_ptr<ByteTransport> transport) {
    if (!transport)
        return 0;
    Purge();
    const PeerIdentity peer = transport->Peer();
    const int64_t now = StationChannel::SteadyMs();
    const int free = Limit() - Count();
    StationChannel* squatter = free > 0 ? nullptr : Squatter();
    const int room = free > 0 ? free : squatter ? 1 : 0;
    if (!m_waiting.MayTake(peer, room, now)) {
        m_waiting.Refused(peer, now);
        transport->ShutdownSending();
        transport->Close();
        return 0;
    }
    m_waiting.Admitted(peer);
    if (free <= 0 && squatter) {
        m_waiting.Misbehaved(squatter->Peer(), now);
        squatter->ShutdownSending();
        squatter->Connection().OnClose(0);
        Purge();
    }
    auto channel = std::make_unique<StationChannel>(m_hooks, std::move(transport));
    // Acknowledgements pace the presenter; a header and its two-byte payload go out as two writes, and
    // Nagle's algorithm would hold the second one until the first is acknowledged.
    channel->Connection().SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    channel->Connection().SetConnected(1);
    channel->Touch();
    return Add(std::move(channel)) ? 1 : 0;
}
