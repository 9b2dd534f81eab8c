#pragma once
// CheckTurn: which waiting access try the check worker runs next, given the tokens of the overall budget.
//
// - While more than GuessBudget::kReserve tokens are left, the ready try whose address has the fewest unproven
//   tries (GuessRecord's standing) runs first, the oldest among equals: a guessing crowd never pushes a clean
//   address to the back.
// - The last kReserve tokens go only to a lone newcomer: a try from a clean address, submitted in the last
//   GuessRecord::kCrowdMs, with no other newcomer's unproven try in that time. A newcomer with the right secret
//   gives its token back at once, so guessers from addresses that have tried before can never take the tokens it
//   needs; a crowd of fresh addresses arriving together gets only the tokens above the reserve.
// - Without a token nothing runs; a try held back by its address's backoff is not ready.
//
// Plain logic, so the rule can be tested case by case.

#include <cstddef>
#include <cstdint>
#include <vector>

struct WaitingTry {
    int standing = 0;        // the address's unproven tries before this one
    int64_t readyAtMs = 0;   // when its address's backoff lets it run
    int otherNewcomers = -1; // GuessRecord::OtherNewcomers: -1 when it is no recent newcomer's try
};

// The index of the try to run now (tries oldest first), or -1 for none.
int ChooseTurn(const std::vector<WaitingTry>& tries, int tokens, int64_t nowMs);
