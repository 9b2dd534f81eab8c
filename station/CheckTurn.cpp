#include "station/CheckTurn.h"

#include "station/GuessBudget.h"

int ChooseTurn(const std::vector<WaitingTry>& tries, int tokens, int64_t nowMs) {
    if (tokens <= 0)
        return -1;
    const bool reserveOnly = tokens <= GuessBudget::kReserve;
    int chosen = -1;
    for (int i = 0; i < int(tries.size()); ++i) {
        const WaitingTry& t = tries[size_t(i)];
        if (t.readyAtMs > nowMs)
            continue;
        if (reserveOnly) {
            if (t.otherNewcomers == 0)
                return i; // the oldest lone newcomer; there can be only one
            continue;
        }
        if (chosen < 0 || t.standing < tries[size_t(chosen)].standing)
            chosen = i;
    }
    return chosen;
}
