#include "LockState.h"

#include "Token.h"

namespace padlock {

void StoreSecret(LockState& state, const int (&digits)[kDialCount]) {
  for (int k = 0; k < kDialCount; ++k) state.SecretDigits[k] = digits[k];
  for (int k = 0; k < kDialCount; ++k) state.ReferenceTokens[k] = MakeToken(state.SecretDigits[k]);
}

bool CombinationMatches(const LockState& state, const int (&dial_slot)[kDialCount]) {
  for (int dial = kDialA; dial <= kDialD; ++dial) {
    if (state.DialTokens[dial] != state.ReferenceTokens[dial_slot[dial]]) return false;
  }
  return true;
}

}  // namespace padlock
