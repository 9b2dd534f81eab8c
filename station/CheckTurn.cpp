/*
 * Picks the next try in one pass over the list, skipping those not ready or barred from the
 * reserve.
 */
#include "station/CheckTurn.h"

#include "station/GuessBudget.h"

int ChooseTurn(const std::vector<WaitingTry>& tries, int tokens, int64_t nowMs) {
    if (tokens <= 0)
        return -1;
    const bool reserveOnly = tokens <= GuessBudget::kReserve;
    int chosen = -1;
    auto before = [](const WaitingTry& a, const WaitingTry& b) {
        if (a.trusted != b.trusted)
            return a.trusted;
        return a.standing < b.standing;
    };
    for (int i = 0; i < int(tries.size()); ++i) {
        const WaitingTry& t = tries[size_t(i)];
        if (t.readyAtMs > nowMs)
            continue;
        // The -1 of a try that is no newcomer's also differs from 0, so it is held back too.
        if (reserveOnly && !t.trusted && t.otherNewcomers != 0)
            continue;
        // A strict comparison keeps the earlier, older try on a tie.
        if (chosen < 0 || before(t, tries[size_t(chosen)]))
            chosen = i;
    }
    return chosen;
}
