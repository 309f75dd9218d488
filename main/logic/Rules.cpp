#include "Rules.h"

namespace padlock {

int StepUp(int value) { return value + 1 > kDialMax ? kDialMax : value + 1; }

int StepDown(int value) { return value - 1 < 0 ? kDialOff : value - 1; }

int ValueFromTrack(int position) { return position >= kTrackOff ? kDialOff : kDialMax - position; }

int ValueFromChooser(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

int PictureIndex(int value) { return value + 1; }

std::string DialCaption(int value, const char* off_text) {
  return value == kDialOff ? std::string(off_text) : std::to_string(value);
}

bool FadeInStep(std::uint8_t alpha, std::uint8_t& next) {
  if (alpha >= kFadeInLimit) return false;
  next = static_cast<std::uint8_t>(alpha + kFadeStep);
  return true;
}

bool FadeOutStep(std::uint8_t alpha, std::uint8_t& next) {
  if (alpha == 0) return false;
  // The fades only ever produce multiples of the step, so this meets 0 exactly.
  next = static_cast<std::uint8_t>(alpha > kFadeStep ? alpha - kFadeStep : 0);
  return true;
}

WindowPlace ClampIntoScreen(WindowPlace p, int screen_width, int screen_height) {
  if (p.top < 0) p.top = 0;
  if (p.top + p.height > screen_height) p.top = screen_height - p.height;
  if (p.left < 0) p.left = 0;
  if (p.left + p.width > screen_width) p.left = screen_width - p.width;
  return p;
}

}  // namespace padlock
