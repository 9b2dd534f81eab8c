#pragma once
// ChannelList: the station's presenters, in admission order without gaps, at most 4 at once (1 with the
// MultiScreen setting off) in 16 slots, and the admission pool of connections that have not passed their access
// check yet.
//
// A place is taken when access is granted, not at connect: a new connection waits in the pool, at most
// kPoolPerAddress from one address and kPoolSize in all, until it passes its check (the right password, or on a
// station without one its first key frame after the probe) or its authentication deadline closes it. The pool
// never counts against the places, and a full pool makes room for a newcomer rather than refuse it: the oldest
// connection of the newcomer's own address when that has its share already, else one of the address with the most
// unproven access tries lately, then one that has shown nothing yet
// (no password under check, no probe passed), of the address with the most connections waiting, the oldest. So an
// honest presenter's handshake is never held up by peers without access: once its password is read it outlasts
// every silent connection, and before that it has kPoolSize - 1 arrivals' time; peers that guess or idle never
// hold a place.
//
// Threads: the main thread admits, purges, pumps, sends keep-alives and closes all; it is the only thread that adds
// or removes channels, and it does so only under the list lock. The decode thread holds the list lock while it looks
// up a channel and works on it, so a channel is never destroyed under it. The main thread may read slots without the
// lock (nobody else changes them). Count() is an atomic word, readable anywhere.

#include "station/PlaceWaitList.h"
#include "station/StationChannel.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ByteTransport;

class ChannelList {
public:
    static constexpr int kSlots = 16;
    static constexpr int kMultiScreenLimit = 4;
    // When every place is taken, a newcomer displaces the connection that has gone longest without sending a
    // frame, once that one has been admitted and frameless for this long. Presenters that stream are never
    // displaced.
    static constexpr int64_t kSquatMs = 10000;
    static constexpr size_t kPoolPerAddress = 4; // one host may run as many presenters as there are places
    static constexpr size_t kPoolSize = 32;

    explicit ChannelList(StationChannelHooks hooks);
    ~ChannelList(); // close all
    ChannelList(const ChannelList&) = delete;
    ChannelList& operator=(const ChannelList&) = delete;

    int Count() const { return m_count.load(); }
    StationChannel* Channel(int i) const;
    // Appends a channel in the next slot; false (and the channel destroyed) when every slot is taken.
    bool Add(std::unique_ptr<StationChannel> channel);
    // Removes and destroys every channel whose connected flag is 0, in one pass.
    void Purge();
    // 1 when channel i is connected and had a receive pass less than 60 seconds ago.
    int Alive(int i) const;
    // A receive pass on every connected channel (ChannelDutyTimer, every 60 ms); then every channel past its
    // authentication deadline or over its memory or decode budget is closed with the close handling, and every
    // closed channel is purged, so its place and its memory are free at once.
    void Pump();
    // A keep-alive message on every connected channel (every second: a presenter takes a longer silence for a dead
    // link).
    void KeepAlive();
    static constexpr int kKeepAliveTicks = 33;
    // Shuts down, closes and destroys every channel.
    void CloseAll();
    // The channel work of ChannelDutyTimer's tick number tickCount (counted from 1): pump on every even tick,
    // keep-alive on every kKeepAliveTicks-th. Returns what ran: bit 0 pump, bit 1 keep-alive.
    int RunTimerDuties(int tickCount);
    // The audio feed of every tick, after its duties: the heard channel (SoundChannel) feeds its player; the others
    // are never played. When the heard one changes, the one heard before stops at once.
    void FeedAudio();
    // The operator's choice of whose sound is heard ("Sound from NAME"); null for the default, the first slot's. A
    // chosen channel that has left gives way to the default again. Main thread.
    void ChooseSound(const StationChannel* channel) { m_soundChosen = channel; }
    // The channel heard now: the chosen one while it holds a place, else the one in slot 0; null when none.
    StationChannel* SoundChannel() const;

    // Takes a connection a listener accepted into the admission pool; 1 when it was taken. One from an address
    // the operator disconnected lately is shut down and closed at once, before anything is read from it or sent
    // on it (0).
    int Admit(std::unique_ptr<ByteTransport> transport);
    // The takePlace hook of every channel: a channel in the pool passed its access check. It gets a place while
    // the station has room, or by displacing a squatter (see kSquatMs); free places go to the addresses turned
    // away earlier first, in the order they were turned away (PlaceWaitList). False when it gets none; the
    // channel then closes itself. Called inside the channel's own handler.
    bool TakePlace(StationChannel& channel);
    // Connections Admit has taken into the pool since the list was made (main thread).
    size_t TakenConnections() const { return m_taken; }
    // Connections in the admission pool (main thread).
    size_t Pending() const { return m_pool.size(); }
    // Connection i of the admission pool, oldest first; null past the end (main thread).
    StationChannel* PendingChannel(size_t i) const { return i < m_pool.size() ? m_pool[i].get() : nullptr; }
    // The operator ends this channel's connection: its address gets no kept place and is refused for a while
    // (PlaceWaitList::kOperatorBarMs). The caller closes the channel.
    void DisconnectedByOperator(const StationChannel& channel);
    // The channel that may be displaced for a newcomer now, or null.
    StationChannel* Squatter() const;
    // The number of presenters admitted at once under the current MultiScreen setting.
    static int Limit();

    std::mutex& Lock() { return m_lock; }
    const StationChannelHooks& Hooks() const { return m_hooks; }

private:
    // The channels' steady clock (StationChannelHooks::steadyMs), for the turn order and the pool.
    int64_t NowMs() const;
    void PurgePlaces();
    void PurgePool();
    // Ends the pool's connections that must make room for a newcomer from peer.
    void MakePoolRoom(PeerIdentity peer);

    StationChannelHooks m_hooks;
    mutable std::mutex m_lock; // the list lock
    std::array<std::unique_ptr<StationChannel>, kSlots> m_slots;
    std::atomic<int> m_count{0};
    PlaceWaitList m_waiting;                             // main thread only
    std::vector<std::unique_ptr<StationChannel>> m_pool; // oldest first; main thread only
    size_t m_taken = 0;
    // Compared with the slots' channels only, never followed: either may have gone.
    const StationChannel* m_soundChosen = nullptr;
    const StationChannel* m_soundFed = nullptr;
};
