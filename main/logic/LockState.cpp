#include "LockState.h"

#include <cstring>

#include "Fill.h"

namespace padlock {

bool CombinationMatches(const LockState& state, const int (&dial_slot)[kDialCount]) {
  for (int dial = kDialA; dial <= kDialD; ++dial) {
    const std::string& token = state.DialTokens[dial];
    const std::string& reference = state.ReferenceTokens[dial_slot[dial]];
    if (token.size() != reference.size()) return false;
    if (token.empty()) continue;
    const char* mine = token.data();
    const char* theirs = reference.data();
    std::size_t size = token.size();
    PADLOCK_FILL(kCompareBefore, "+r"(mine), "+r"(theirs), "+r"(size));
    int order = std::memcmp(mine, theirs, size);
    PADLOCK_FILL(kCompareAfter, "+r"(order));
    if (order != 0) return false;
  }
  return true;
}

}  // namespace padlock
