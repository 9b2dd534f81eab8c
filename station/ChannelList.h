#pragma once
// ChannelList: the station's presenters, in admission order without gaps, at most 4 at once (1 with the
// MultiScreen setting off) in 16 slots.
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

class ByteTransport;

class ChannelList {
public:
    static constexpr int kSlots = 16;
    static constexpr int kMultiScreenLimit = 4;
    // When every place is taken, a newcomer displaces the connection that has gone longest without sending a
    // frame, once that one has been admitted and frameless for this long. Presenters that stream are never
    // displaced.
    static constexpr int64_t kSquatMs = 10000;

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
    // authentication deadline or over its memory budget is closed with the close handling, so the next purge
    // frees its place.
    void Pump();
    // A keep-alive message on every connected channel (every 3 s).
    void KeepAlive();
    // Shuts down, closes and destroys every channel.
    void CloseAll();
    // The channel work of ChannelDutyTimer's tick number tickCount (counted from 1): pump on every even tick,
    // keep-alive on every 100th. Returns what ran: bit 0 pump, bit 1 keep-alive.
    int RunTimerDuties(int tickCount);
    // The audio feed of every tick, after its duties: the channel in slot 0 feeds its player; the others are never
    // played.
    void FeedAudio();

    // Takes a connection a listener accepted. It gets a place while the station has room, or by displacing a
    // squatter (see kSquatMs); free places go to the addresses turned away earlier first, in the order they were
    // turned away (PlaceWaitList). Otherwise its sending direction is shut down and it is closed at once, before
    // anything is read from it or sent on it. 1 when a channel was added.
    int Admit(std::unique_ptr<ByteTransport> transport);
    // The channel that may be displaced for a newcomer now, or null.
    StationChannel* Squatter() const;
    // The number of presenters admitted at once under the current MultiScreen setting.
    static int Limit();

    std::mutex& Lock() { return m_lock; }
    const StationChannelHooks& Hooks() const { return m_hooks; }

private:
    StationChannelHooks m_hooks;
    mutable std::mutex m_lock; // the list lock
    std::array<std::unique_ptr<StationChannel>, kSlots> m_slots;
    std::atomic<int> m_count{0};
    PlaceWaitList m_waiting; // main thread only
};
