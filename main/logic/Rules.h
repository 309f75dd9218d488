// The puzzle's rules that need no window: how a dial steps and shows, how the fades step, and how
// the window is pulled back into the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace padlock {

inline constexpr int kDialOff = -1;
inline constexpr int kDialMax = 9;
inline constexpr int kTrackOff = 10;  // the track bar's maximum: its bottom end means off

// One step up, stopping at 9.
int StepUp(int value);
// One step down, stopping at off.
int StepDown(int value);
// The value a track bar position stands for: 10 is off, p in 0..9 is the digit 9 - p.
int ValueFromTrack(int position);
// The value of a chooser item, always one of "0".."9".
int ValueFromChooser(std::string_view text);
// Which of the eleven dial pictures shows a value: 0 for off, k + 1 for the digit k.
int PictureIndex(int value);
// The label of a value: the off text, or the digit.
std::string DialCaption(int value, const char* off_text);

// One tick of the fade-in: the new opacity, or false when the fade is over (the opacity stays).
inline constexpr int kFadeStep = 9;
inline constexpr int kFadeInLimit = 240;
bool FadeInStep(std::uint8_t alpha, std::uint8_t& next);
// One tick of a fade-out: the new opacity, or false when the opacity is already 0.
bool FadeOutStep(std::uint8_t alpha, std::uint8_t& next);

struct WindowPlace {
  int left, top, width, height;
  bool operator==(const WindowPlace& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
};
// Where start-up puts the keyhole's hot spot, in window coordinates.
inline constexpr WindowPlace kKeyholePlace = {224, 288, 49, 33};
// Where opening the padlock moves the keyhole's hot spot, the dial panel and the memo's panel:
// their new tops, in window coordinates.
inline constexpr int kOpenKeyholeTop = 314;
inline constexpr int kOpenDialPanelTop = 204;
inline constexpr int kOpenMemoPanelTop = 185;

// Pulls the window into a screen of the given size: top edge first, then bottom, then left, then
// right, each test on the result of the one before, so a window larger than the screen ends with
// its bottom and right edges on the screen's.
WindowPlace ClampIntoScreen(WindowPlace place, int screen_width, int screen_height);

}  // namespace padlock
