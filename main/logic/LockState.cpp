#include "LockState.h"

namespace padlock {

bool CombinationMatches(const LockState& state, const int (&dial_slot)[kDialCount]) {
  for (int dial = kDialA; dial <= kDialD; ++dial) {
    if (state.DialTokens[dial] != state.ReferenceTokens[dial_slot[dial]]) return false;
  }
  return true;
}

}  // namespace padlock
