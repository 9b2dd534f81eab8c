#include "station/PlaceWaitList.h"

#include <algorithm>

void PlaceWaitList::DropOld(Entries& list, int64_t nowMs, int64_t keepMs) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return nowMs - e.lastAskedMs >= keepMs; }),
        list.end());
}

bool PlaceWaitList::HoldsRecent(const Entries& list, uint32_t address, int64_t nowMs, int64_t keepMs) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Entry& e) { return e.address == address && nowMs - e.lastAskedMs < keepMs; });
}

void PlaceWaitList::Note(Entries& list, uint32_t address, int64_t nowMs, size_t limit, bool pushOutOldest) {
    for (Entry& e : list) {
        if (e.address == address) {
            e.lastAskedMs = nowMs;
            return;
        }
    }
    if (list.size() >= limit) {
        if (!pushOutOldest)
            return;
        list.pop_front();
    }
    list.push_back(Entry{address, nowMs});
}

void PlaceWaitList::Forget(int64_t nowMs) {
    DropOld(m_list, nowMs, kForgetMs);
    DropOld(m_marked, nowMs, kMarkedMs);
    DropOld(m_left, nowMs, kReturnMs);
}

bool PlaceWaitList::Returning(uint32_t address, int64_t nowMs) const {
    return HoldsRecent(m_left, address, nowMs, kReturnMs);
}

bool PlaceWaitList::Marked(uint32_t address, int64_t nowMs) const {
    return HoldsRecent(m_marked, address, nowMs, kMarkedMs);
}

int PlaceWaitList::Rank(uint32_t address, int64_t nowMs) const {
    if (Marked(address, nowMs))
        return 2;
    return Returning(address, nowMs) ? 0 : 1;
}

void PlaceWaitList::Left(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    Note(m_left, address, nowMs, kMaxMarked, true);
}

void PlaceWaitList::Misbehaved(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    Note(m_marked, address, nowMs, kMaxMarked, true);
}

void PlaceWaitList::Refused(uint32_t address, int64_t nowMs) {
    Forget(nowMs);
    Note(m_list, address, nowMs, kMaxWaiting, false);
}

bool PlaceWaitList::MayTake(uint32_t address, int room, int64_t nowMs) {
    Forget(nowMs);
    if (room <= 0)
        return false;
    // The turn order: addresses coming back to their place, then the others by the time they were first turned
    // away, then marked ones the same way.
    // An address that left its place keeps it reserved for the grace, whether or not it has asked again.
    std::deque<uint32_t> order;
    for (const Entry& e : m_left)
        if (Rank(e.address, nowMs) == 0)
            order.push_back(e.address);
    for (int rank = 1; rank < 3; ++rank)
        for (const Entry& e : m_list)
            if (Rank(e.address, nowMs) == rank)
                order.push_back(e.address);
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
