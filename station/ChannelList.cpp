#include "station/ChannelList.h"

#include "common/net/ByteTransport.h"
#include "common/net/WireProtocol.h"
#include "station/FreedMemoryReturn.h"
#include "station/PasswordCheckWorker.h"
#include "station/StationSettings.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <utility>

ChannelList::ChannelList(StationChannelHooks hooks) : m_hooks(std::move(hooks)) {
    m_hooks.takePlace = [this](StationChannel& channel) { return TakePlace(channel); };
}

int64_t ChannelList::NowMs() const {
    return m_hooks.steadyMs ? m_hooks.steadyMs() : StationChannel::SteadyMs();
}

ChannelList::~ChannelList() {
    CloseAll();
}

StationChannel* ChannelList::Channel(int i) const {
    if (i < 0 || i >= kSlots)
        return nullptr;
    return m_slots[size_t(i)].get();
}

// The channel must not be null, since Purge dereferences every slot below the count.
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
    PurgePlaces();
    PurgePool();
}

void ChannelList::PurgePool() {
    for (size_t i = 0; i < m_pool.size();) {
        if (m_pool[i]->Connected()) {
            ++i;
            continue;
        }
        std::unique_ptr<StationChannel> gone = std::move(m_pool[i]);
        m_pool.erase(m_pool.begin() + std::ptrdiff_t(i));
        if (gone->ClosedForMisbehaving())
            m_waiting.Misbehaved(gone->Peer(), NowMs()); // its address's connections make room first
        gone->ShutdownSending();
        gone->Close();
        gone.reset();
        FreedMemoryReturn::Station().Request(); // its receive buffer and queues
    }
}

void ChannelList::PurgePlaces() {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = m_count.load();
    int i = 0;
    while (i < n) {
        if (m_slots[size_t(i)]->Connected()) {
            ++i;
            continue;
        }
        std::unique_ptr<StationChannel> gone = std::move(m_slots[size_t(i)]);
        // A place is kept for an honest leaver's address only; one closed for breaking the rules goes to the back.
        if (gone->ClosedForMisbehaving())
            m_waiting.Misbehaved(gone->Peer(), NowMs());
        else
            m_waiting.Left(gone->Peer(), NowMs());
        for (int k = i; k + 1 < n; ++k)
            m_slots[size_t(k)] = std::move(m_slots[size_t(k + 1)]);
        --n;
        m_count.store(n);
        gone->ShutdownSending();
        gone->Close();
        gone.reset();
        FreedMemoryReturn::Station().Request(); // its receive buffer and queues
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
            m_waiting.Misbehaved(c->Peer(), NowMs());
            c->Connection().OnClose(0);
        }
    }
    // A pool connection that passes its check in this pass moves to the places; the next one then sits where it
    // was.
    for (size_t i = 0; i < m_pool.size();) {
        StationChannel* c = m_pool[i].get();
        if (c->Connected())
            c->Connection().OnReceive(0);
        if (!c->HasAccess() && c->MustClose()) {
            m_waiting.Misbehaved(c->Peer(), NowMs());
            c->Connection().OnClose(0);
        }
        if (i < m_pool.size() && m_pool[i].get() == c)
            ++i;
    }
    // A channel ended by Close() alone (a framing violation, a bound) posts no notice: it goes here, with its memory,
    // rather than at the next admission.
    Purge();
}

void ChannelList::KeepAlive() {
    for (int i = 0; i < Count(); ++i) {
        StationChannel* c = Channel(i);
        if (c && c->Connected())
            wire::SendKeepAlive(c->Connection());
    }
    // A presenter that passed the probe and waits for its first key frame is kept alive as if it had its place.
    for (const auto& c : m_pool)
        if (c->Connected() && c->Authenticated())
            wire::SendKeepAlive(c->Connection());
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
    for (std::unique_ptr<StationChannel>& gone : m_pool) {
        gone->ShutdownSending();
        gone->Close();
    }
    m_pool.clear();
}

int ChannelList::RunTimerDuties(int tickCount) {
    int ran = 0;
    if (tickCount % 2 == 0) {
        Pump();
        ran |= 1;
    }
    if (tickCount % kKeepAliveTicks == 0) {
        KeepAlive();
        ran |= 2;
    }
    return ran;
}

StationChannel* ChannelList::SoundChannel() const {
    // A presenter the operator has not shown yet is not heard either.
    StationChannel* first = nullptr;
    for (int i = 0; i < Count(); ++i) {
        StationChannel* c = Channel(i);
        if (!c || c->HeldForOperator())
            continue;
        if (c == m_soundChosen)
            return c;
        if (!first)
            first = c;
    }
    return first;
}

void ChannelList::FeedAudio() {
    StationChannel* heard = SoundChannel();
    if (heard != m_soundFed) {
        for (int i = 0; i < Count(); ++i)
            if (StationChannel* c = Channel(i); c && c == m_soundFed)
                c->AudioPlayer().Close(); // its sound stops; what it sends meanwhile stays queued, as for the others
        m_soundFed = heard;
    }
    if (heard)
        heard->AudioPlayer().FeedTick();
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
        // A strict comparison, so the lower slot wins a tie; of 12000 and 15000 ms frameless, the
        // second is chosen.
        if (!found || c->FramelessMs() > found->FramelessMs())
            found = c;
    }
    return found;
}

void ChannelList::MakePoolRoom(PeerIdentity peer) {
    auto fromPeer = [&](const PeerIdentity& p) {
        return size_t(std::count_if(m_pool.begin(), m_pool.end(), [&](const auto& c) { return c->Peer() == p; }));
    };
    StationChannel* victim = nullptr;
    if (fromPeer(peer) >= kPoolPerAddress) {
        for (const auto& c : m_pool)
            if (c->Peer() == peer) {
                victim = c.get();
                break;
            }
    } else if (m_pool.size() >= kPoolSize) {
        // A connection from an address the station closed for misbehaving lately goes first; then the address with
        // more unproven tries lately (GuessRecord), so guessers from many addresses cannot push out a newcomer while
        // its handshake or its check runs; then one that has shown nothing yet before one whose check runs or
        // passed; then the largest share of an address; then the oldest (the pool is oldest first, so the first
        // found). So peers that break the rules from any number of addresses, however fast they come back, push out
        // one another and never an honest newcomer.
        const int64_t now = NowMs();
        auto standing = [&](StationChannel* c) {
            return m_hooks.passwordChecks ? m_hooks.passwordChecks->Standing(c->Peer()) : 0;
        };
        auto worse = [&](StationChannel* a, StationChannel* b) {
            const bool aMarked = m_waiting.Misbehaving(a->Peer(), now), bMarked = m_waiting.Misbehaving(b->Peer(), now);
            if (aMarked != bMarked)
                return aMarked;
            if (const int sa = standing(a), sb = standing(b); sa != sb)
                return sa > sb;
            if (a->ShowsProgress() != b->ShowsProgress())
                return !a->ShowsProgress();
            return fromPeer(a->Peer()) > fromPeer(b->Peer());
        };
        for (const auto& c : m_pool)
            if (!victim || worse(c.get(), victim))
                victim = c.get();
    }
    if (!victim)
        return;
    victim->ShutdownSending();
    victim->Close();
    PurgePool();
}

int ChannelList::Admit(std::unique_ptr<ByteTransport> transport) {
    if (!transport)
        return 0;
    Purge();
    const PeerIdentity peer = transport->Peer();
    if (m_waiting.Barred(peer, NowMs())) {
        transport->ShutdownSending();
        transport->Close();
        return 0;
    }
    MakePoolRoom(peer);
    // With a secret to guess, the address's record counts the connection, whether its try is read or not.
    if (m_hooks.passwordChecks && (StationSettings::NeedPassword() != 0 || StationSettings::ScreenCode() != 0))
        m_hooks.passwordChecks->Arrived(peer);
    auto channel = std::make_unique<StationChannel>(m_hooks, std::move(transport));
    // Acknowledgements pace the presenter; a header and its two-byte payload go out as two writes, and
    // Nagle's algorithm would hold the second one until the first is acknowledged.
    channel->Connection().SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    channel->Connection().SetConnected(1);
    channel->Touch();
    StationChannel* taken = channel.get();
    m_pool.push_back(std::move(channel));
    ++m_taken;
    // What came with the connection is read at once, so a presenter that sent its password straight away shows
    // it before the next arrivals may push it out of a full pool.
    taken->Connection().OnReceive(0);
    return 1;
}

bool ChannelList::TakePlace(StationChannel& channel) {
    auto inPool = std::find_if(m_pool.begin(), m_pool.end(), [&](const auto& c) { return c.get() == &channel; });
    if (inPool == m_pool.end())
        return false;
    // Inside this channel's handler: only closed places are freed here, never a pool connection.
    PurgePlaces();
    const PeerIdentity peer = channel.Peer();
    const int64_t now = NowMs();
    const int free = Limit() - Count();
    StationChannel* squatter = free > 0 ? nullptr : Squatter();
    const int room = free > 0 ? free : squatter ? 1 : 0;
    if (!m_waiting.MayTake(peer, room, now)) {
        m_waiting.Refused(peer, now);
        return false;
    }
    m_waiting.Admitted(peer);
    if (free <= 0 && squatter) {
        m_waiting.Misbehaved(squatter->Peer(), now);
        squatter->ShutdownSending();
        squatter->Connection().OnClose(0);
        PurgePlaces();
    }
    if (Count() >= kSlots)
        return false; // cannot happen: the places are far fewer than the slots
    std::unique_ptr<StationChannel> placed = std::move(*inPool);
    m_pool.erase(inPool);
    return Add(std::move(placed));
}

void ChannelList::DisconnectedByOperator(const StationChannel& channel) {
    m_waiting.DisconnectedByOperator(channel.Peer(), NowMs());
}
