#pragma once
// The channel list's own clock. Every 30 ms it runs one tick, counted from 1 at start: the list's timer duties (a
// receive pass on every connected channel on every second tick, 60 ms; a keep-alive on every 33rd, about a second),
// then the sound feed of the first channel. It runs from the station's start to its end whether or not the projection
// window exists or shows, so presenters are read and kept alive with nothing on the screen. Main thread.

#include <QTimer>

class ChannelList;

class ChannelDutyTimer {
public:
    static constexpr int kTickMilliseconds = 30;

    explicit ChannelDutyTimer(ChannelList& channels);
    ChannelDutyTimer(const ChannelDutyTimer&) = delete;
    ChannelDutyTimer& operator=(const ChannelDutyTimer&) = delete;

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }

    // One tick, as the timer runs it. Returns what the timer duties ran (ChannelList::RunTimerDuties).
    int tick();
    // Ticks run so far.
    int tickCount() const { return m_tickCount; }

private:
    // The count starts again from 1 after this many ticks (about two years): a multiple of 100, so the periods
    // stay exact across the turn and the count never overflows.
    static constexpr int kTicksPerTurn = 2'000'000'000;

    ChannelList& m_channels;
    QTimer m_timer;
    int m_tickCount = 0;
};
