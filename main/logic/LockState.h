// The one program-wide record of the puzzle and the rules that read it without any window.
#pragma once

#include <cstdint>
#include <string>

namespace padlock {

enum Dial : int { kDialA = 0, kDialB = 1, kDialC = 2, kDialD = 3 };
inline constexpr int kDialCount = 4;

// Per dial: the digit it stands at (-1 = off, 0..9) and the copy of its track bar position that
// the track handler takes before using it.
struct DialEntry {
  std::int32_t DialValue;
  std::int32_t TrackPosition;
};

// Zero at load; set up when the main window is created. The token texts are released in reverse
// order of declaration when the program ends: the reference tokens fourth to first, then the dial
// tokens of d, c, b, a.
struct LockState {
  bool MinimisedFlag;
  DialEntry Dials[kDialCount];
  std::string DialTokens[kDialCount];       // empty until the dial is first set
  std::string ReferenceTokens[kDialCount];  // first to fourth, storage order of the digits
  const char* OkSoundName;
  const char* ClickSoundName;
  const char* CursorIconName;
  const char* OffText;
  std::int32_t SecretDigits[kDialCount];
};

// The combination check: dial a, b, c, d in turn, each against the reference slot assigned to it
// (dial_slot[dial] is a slot index 0..3), stopping at the first difference.
bool CombinationMatches(const LockState& state, const int (&dial_slot)[kDialCount]);

}  // namespace padlock
