#pragma once
// CheckTurn: which waiting access try the check worker runs next, given the tokens of the overall budget.
//
// - A try from a trusted address (GuessRecord: it proved right lately, nothing wrong since) runs first; then the
//   ready try whose address has the fewest unproven tries (GuessRecord's standing), the oldest among equals: a
//   guessing crowd never pushes a returning presenter or a clean address to the back.
// - The last kReserve tokens go only to a trusted address's try or to a lone newcomer: a try from an address of
//   standing 0 (in its first seconds, nothing found wrong yet) while no other address came in that time. A
//   right try gives its token back at once, so guessers from addresses that have tried before can never take the
//   tokens it needs; a crowd of fresh addresses arriving together gets only the tokens above the reserve.
// - Without a token nothing runs; a try held back by its address's backoff is not ready.
//
// Plain logic, so the rule can be tested case by case.

#include <cstddef>
#include <cstdint>
#include <vector>

struct WaitingTry {
    int standing = 0;        // its address's GuessRecord::Standing
    int64_t readyAtMs = 0;   // when its address's backoff lets it run
    int otherNewcomers = -1; // for a newcomer's try, the other addresses new lately; else -1
    bool trusted = false;    // its address is trusted
};

// The index of the try to run now (tries oldest first), or -1 for none.
int ChooseTurn(const std::vector<WaitingTry>& tries, int tokens, int64_t nowMs);
