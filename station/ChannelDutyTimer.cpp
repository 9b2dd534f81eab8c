/*
 * Runs the channel list's periodic work from one repeating Qt timer, duties before sound.
 */
#include "station/ChannelDutyTimer.h"

#include "station/ChannelList.h"

ChannelDutyTimer::ChannelDutyTimer(ChannelList& channels) : m_channels(channels) {
    m_timer.setInterval(kTickMilliseconds);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
}

int ChannelDutyTimer::tick() {
    // Stays within 1 to kTicksPerTurn: after 2'000'000'000 comes 1, never 0.
    m_tickCount = m_tickCount % kTicksPerTurn + 1;
    const int ran = m_channels.RunTimerDuties(m_tickCount);
    m_channels.FeedAudio();
    return ran;
}
