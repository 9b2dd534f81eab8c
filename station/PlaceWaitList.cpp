#include "station/PlaceWaitList.h"

#include <algorithm>

void PlaceWaitList::Forget(int64_t nowMs) {
    m_list.erase(std::remove_if(m_list.begin(), m_list.end(),
                                [&](const Entry& e) { return nowMs - e.lastAskedMs >= kForgetMs; }),
                 m_list.end());
    m_marked.erase(std::remove_if(m_marked.begin(), m_marked.end(),
                                  [&](const Entry& e) { return nowMs - e.lastAskedMs >= kMarkedMs; }),
                   m_marked.end());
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
    if (m_list.size() < size_t(room))
        return true;
    // The turn order: unmarked addresses by the time they were first turned away, then marked ones the same way.
    std::deque<Entry> order;
    for (int pass = 0; pass < 2; ++pass)
        for (const Entry& e : m_list)
            if (Marked(e.address, nowMs) == (pass == 1))
                order.push_back(e);
    for (size_t i = 0; i < size_t(room); ++i)
        if (order[i].address == address)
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
