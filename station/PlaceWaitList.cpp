/*
 * Decides who gets a freed place by keeping four time-stamped lists of addresses and ranking them
 * into one turn order on demand. Refused, Left, Misbehaved and DisconnectedByOperator file an
 * address, and MayTake reads the order. MayTake records no grant, so the caller reports the
 * outcome through Admitted or Refused. Misbehaved and Left may come in either order: the first
 * erases a kept place, the second declines to add one for a marked address.
 */
#include "station/PlaceWaitList.h"

#include <algorithm>

void PlaceWaitList::DropOld(Entries& list, int64_t nowMs, int64_t keepMs) {
    // An entry goes at exactly keepMs old, which matches the strict < in HoldsRecent.
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return nowMs - e.lastAskedMs >= keepMs; }),
        list.end());
}

bool PlaceWaitList::HoldsRecent(const Entries& list, PeerIdentity peer, int64_t nowMs, int64_t keepMs) {
    // A stamp in the future has a negative age and counts as recent: a mark stamped 120000 ms
    // ahead lasts 150000 ms.
    return std::any_of(list.begin(), list.end(),
                       [&](const Entry& e) { return e.peer == peer && nowMs - e.lastAskedMs < keepMs; });
}

void PlaceWaitList::Note(Entries& list, PeerIdentity peer, int64_t nowMs, size_t limit) {
    for (Entry& e : list) {
        if (e.peer == peer) {
            // The entry keeps its position, so asking again prolongs the wait without losing the
            // turn: in m_list, asking at 0 and 4000 moves the expiry from 5000 to 9000.
            e.lastAskedMs = nowMs;
            return;
        }
    }
    // Refreshing in place leaves the stamps out of order, so the stalest entry has to be searched
    // for rather than taken from the front.
    if (list.size() >= limit && !list.empty()) {
        auto stalest = std::min_element(list.begin(), list.end(),
                                        [](const Entry& a, const Entry& b) { return a.lastAskedMs < b.lastAskedMs; });
        list.erase(stalest);
    }
    list.push_back(Entry{peer, nowMs});
}

void PlaceWaitList::Erase(Entries& list, PeerIdentity peer) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.peer == peer; }), list.end());
}

void PlaceWaitList::Forget(int64_t nowMs) {
    DropOld(m_list, nowMs, kForgetMs);
    DropOld(m_marked, nowMs, kMarkedMs);
    DropOld(m_left, nowMs, kReturnMs);
    DropOld(m_barred, nowMs, kOperatorBarMs);
}

bool PlaceWaitList::Returning(PeerIdentity peer, int64_t nowMs) const {
    return HoldsRecent(m_left, peer, nowMs, kReturnMs);
}

bool PlaceWaitList::Marked(PeerIdentity peer, int64_t nowMs) const {
    return HoldsRecent(m_marked, peer, nowMs, kMarkedMs);
}

int PlaceWaitList::Rank(PeerIdentity peer, int64_t nowMs) const {
    if (Marked(peer, nowMs))
        return 2;
    return Returning(peer, nowMs) ? 0 : 1;
}

void PlaceWaitList::Left(PeerIdentity peer, int64_t nowMs) {
    Forget(nowMs);
    if (Marked(peer, nowMs) || HoldsRecent(m_barred, peer, nowMs, kOperatorBarMs))
        return;
    Note(m_left, peer, nowMs, kMaxMarked);
}

void PlaceWaitList::Misbehaved(PeerIdentity peer, int64_t nowMs) {
    Forget(nowMs);
    Erase(m_left, peer);
    Note(m_marked, peer, nowMs, kMaxMarked);
}

void PlaceWaitList::DisconnectedByOperator(PeerIdentity peer, int64_t nowMs) {
    Forget(nowMs);
    Erase(m_left, peer);
    Erase(m_list, peer);
    // Marked until kMarkedMs after the bar ends: once it may connect again it still waits behind the others.
    Note(m_marked, peer, nowMs + kOperatorBarMs, kMaxMarked);
    Note(m_barred, peer, nowMs, kMaxMarked);
}

bool PlaceWaitList::Barred(PeerIdentity peer, int64_t nowMs) {
    Forget(nowMs);
    return HoldsRecent(m_barred, peer, nowMs, kOperatorBarMs);
}

void PlaceWaitList::Refused(PeerIdentity peer, int64_t nowMs) {
    Forget(nowMs);
    Note(m_list, peer, nowMs, kMaxWaiting);
}

bool PlaceWaitList::MayTake(PeerIdentity peer, int room, int64_t nowMs) {
    Forget(nowMs);
    if (room <= 0)
        return false;
    // The turn order: addresses coming back to their place, then the others by the time they were first turned
    // away, then marked ones the same way.
    // An address that left its place keeps it reserved for the grace, whether or not it has asked again.
    std::deque<PeerIdentity> order;
    for (const Entry& e : m_left)
        if (Rank(e.peer, nowMs) == 0)
            order.push_back(e.peer);
    // Rank 0 is skipped because the loop above added it; an address in both m_left and m_list thus
    // takes one turn, not two.
    for (int rank = 1; rank < 3; ++rank)
        for (const Entry& e : m_list)
            if (Rank(e.peer, nowMs) == rank)
                order.push_back(e.peer);
    // With room 2, A returning and B and C waiting, the order is A, B, C: A and B may take a
    // place, C and an unlisted D may not. With room 4 even D may.
    if (order.size() < size_t(room))
        return true;
    for (size_t i = 0; i < size_t(room); ++i)
        if (order[i] == peer)
            return true;
    return false;
}

void PlaceWaitList::Admitted(PeerIdentity peer) {
    Erase(m_list, peer);
}

size_t PlaceWaitList::Waiting(int64_t nowMs) {
    Forget(nowMs);
    return m_list.size();
}
