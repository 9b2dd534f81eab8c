/*
 * Decides which address gets a freed place, using three queues of address and time: turned away,
 * misbehaved and recently left. Refused(), Misbehaved() and Left() file an address or renew its
 * time, MayTake() builds one turn order from the queues, and Admitted() ends the wait. There is no
 * timer: old entries are dropped when a later call runs Forget(), so the times passed in must come
 * from one clock. Nothing here locks, so calls from several threads need a lock outside.
 */
#include "station/PlaceWaitList.h"

#include <algorithm>

void PlaceWaitList::Forget(int64_t nowMs) {
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [&](const Entry& e) { return nowMs - e.lastAskedMs >= kForgetMs; }),
                 m_list.end());
    m_marked.erase(std::remove_if(m_marked.begin(), m_marked.end(),
                                  [&](const Entry& e) { return nowMs - e.lastAskedMs >= kMarkedMs; }),
                   m_marked.end());
    m_left.erase(std::remove_if(m_left.begin(), m_left.end(),
                                [&](const Entry& e) { return nowMs - e.lastAskedMs >= kReturnMs; }),
                 m_left.end());
}

bool PlaceWaitList::Returning(uint32_t address, int64_t nowMs) const {
    return std::any_of(m_left.begin(), m_left.end(), [&](const Entry& e) {
        return e.address == address && nowMs - e.lastAskedMs < kReturnMs;
    });
}

int PlaceWaitList::Rank(uint32_t address, int64_t nowMs) const {
    // The mark is tested first, so an address that both misbehaved and left within the last 5 s
    // ranks 2 and gets no reservation.
    if (Marked(address, nowMs))
        return 2;
    return Returning(address, nowMs) ? 0 : 1;
}

void PlaceWaitList::Left(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    for (Entry& e : m_left) {
        if (e.address == address) {
            e.lastAskedMs = nowMs;
            return;
        }
    }
    if (m_left.size() >= kMaxMarked)
        m_left.pop_front();
    m_left.push_back(Entry{address, nowMs});
}

bool PlaceWaitList::Marked(uint32_t address, int64_t nowMs) const {
    return std::any_of(m_marked.begin(), m_marked.end(), [&](const Entry& e) {
        return e.address == address && nowMs - e.lastAskedMs < kMarkedMs;
    });
}

void PlaceWaitList::Misbehaved(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    for (Entry& e : m_marked) {
        if (e.address == address) {
            e.lastAskedMs = nowMs;
            return;
        }
    }
    if (m_marked.size() >= kMaxMarked)
        m_marked.pop_front();
    m_marked.push_back(Entry{address, nowMs});
}

void PlaceWaitList::Refused(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    for (Entry& e : m_list) {
        if (e.address == address) {
            // Only the time is renewed; the entry keeps its position, so asking again neither
            // loses nor improves the turn.
            e.lastAskedMs = nowMs;
            return;
        }
    }
    if (m_list.size() < kMaxWaiting)
        m_list.push_back(Entry{address, nowMs});
}

bool PlaceWaitList::MayTake(uint32_t address, int room, int64_t nowMs) {
    Forget(nowMs);
    if (room <= 0)
        return false;
    // The turn order: addresses coming back to their place, then the others by the time they were first turned
    // away, then marked ones the same way.
    // An address that left its place keeps it reserved for the grace, whether or not it has asked again.
    std::deque<uint32_t> order;
    // An address in both m_left and m_list is added once: with rank 0 it is taken here and passed
    // over by the loop for ranks 1 and 2.
    for (const Entry& e : m_left)
        if (Rank(e.address, nowMs) == 0)
            order.push_back(e.address);
    for (int rank = 1; rank < 3; ++rank)
        for (const Entry& e : m_list)
            if (Rank(e.address, nowMs) == rank)
                order.push_back(e.address);
    // With room 2 and order {A}, one place is spare and an unlisted D may have it; with {A, B, C},
    // A and B pass while C and D are refused.
    if (order.size() < size_t(room))
        return true;
    for (size_t i = 0; i < size_t(room); ++i)
        if (order[i] == address)
            return true;
    return false;
}

void PlaceWaitList::Admitted(uint32_t address) {
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(), [&](const Entry& e) { return e.address == address; }),
                 m_list.end());
}

size_t PlaceWaitList::Waiting(int64_t nowMs) {
    Forget(nowMs);
    return m_list.size();
}
