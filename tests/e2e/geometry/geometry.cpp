// e2e_geometry DESCRIPTION SECRET SLOTS OUTPUT HEADER
// Writes, as a shell file for the end-to-end tests (OUTPUT), what they need to know of the program:
// the window's size, where each control lies once the program has started, the opacity at which
// the fade-in ends and the fades' step, and the answer of a program built with the settings SECRET
// and SLOTS. Writes as a C++ header (HEADER), for the copy driver, the window's size, each
// control's place in its parent's client area once the program has started, and where opening the
// padlock moves the dial panel. Everything comes from the window description and the puzzle's
// rules, so a control moved there moves here.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "DescriptionReader.h"
#include "Rules.h"

namespace {

const forms::Value* Find(const forms::ObjectDesc& object, const std::string& name) {
  for (const forms::Property& p : object.properties) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

long long Integer(const forms::ObjectDesc& object, const std::string& name, long long otherwise) {
  const forms::Value* v = Find(object, name);
  return v != nullptr && v->kind == forms::Value::Kind::Integer ? v->integer : otherwise;
}

bool Is(const forms::ObjectDesc& object, const std::string& name, const std::string& identifier) {
  const forms::Value* v = Find(object, name);
  return v != nullptr && v->kind == forms::Value::Kind::Identifier && v->text == identifier;
}

struct Writer {
  std::ostringstream rects, centres, places;

  // A control at left, top in the window, at left - x, top - y in its parent's client area.
  void Add(const std::string& name, long long x, long long y, long long left, long long top,
           long long width, long long height) {
    rects << "  [" << name << "]=\"" << width << 'x' << height << '+' << left << '+' << top
          << "\"\n";
    centres << "  [" << name << "]=\"" << left + width / 2 << ' ' << top + height / 2 << "\"\n";
    places << "inline constexpr Place " << name << " = {" << left - x << ", " << top - y << ", "
           << width << ", " << height << "};\n";
  }

  // The controls inside `parent`, whose client area starts at x, y in the window.
  void Children(const forms::ObjectDesc& parent, long long x, long long y) {
    for (const forms::ObjectDesc& child : parent.children) {
      // Timers and the manifest have no place.
      if (Find(child, "Width") == nullptr && Find(child, "Height") == nullptr) continue;
      long long left = x + Integer(child, "Left", 0);
      long long top = y + Integer(child, "Top", 0);
      long long width = Integer(child, "Width", 0);
      long long height = Integer(child, "Height", 0);
      if (child.name == "imageback") {
        // Start-up shrinks the keyhole's hot spot to its place.
        const padlock::WindowPlace& p = padlock::kKeyholePlace;
        left = p.left, top = p.top, width = p.width, height = p.height;
      }
      Add(child.name, x, y, left, top, width, height);
      // A panel's single border is the window system's client edge, two pixels on every side.
      const int edge = child.class_name == "TPanel" && Is(child, "BorderStyle", "bsSingle") ? 2 : 0;
      Children(child, left + edge, top + edge);
    }
  }
};

bool FourDigits(const std::string& s, char low, char high) {
  if (s.size() != 4) return false;
  for (char c : s) {
    if (c < low || c > high) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: e2e_geometry DESCRIPTION SECRET SLOTS OUTPUT HEADER\n";
    return 2;
  }
  const std::string secret = argv[2], slots = argv[3];
  if (!FourDigits(secret, '0', '9') || !FourDigits(slots, '1', '4')) {
    std::cerr << "e2e_geometry: SECRET is four digits 0-9, SLOTS four slot numbers 1-4\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  forms::ObjectDesc root;
  forms::DescriptionError error;
  if (!in || !forms::ParseDescription(text.str(), root, error)) {
    std::cerr << argv[1] << ": " << (in ? forms::DescribeError(error) : "cannot read") << '\n';
    return 1;
  }

  // The fade-in runs from the description's opacity until its step says it is over.
  std::uint8_t alpha = static_cast<std::uint8_t>(Integer(root, "AlphaBlendValue", 255));
  for (std::uint8_t next; padlock::FadeInStep(alpha, next);) alpha = next;
  // The fade-out's first step from there.
  std::uint8_t after_one_step = alpha;
  padlock::FadeOutStep(alpha, after_one_step);

  // Dial i must show the stored digit of its slot.
  std::string answer;
  for (char slot : slots) answer += secret[slot - '1'];

  Writer w;
  w.Children(root, 0, 0);
  const long long width = Integer(root, "ClientWidth", 0);
  const long long height = Integer(root, "ClientHeight", 0);
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out << "# Made at build time by e2e_geometry from " << argv[1] << ",\n"
      << "# the puzzle's rules and the settings " << secret << ' ' << slots << "; do not edit.\n"
      << "E2E_WIDTH=" << width << '\n'
      << "E2E_HEIGHT=" << height << '\n'
      << "E2E_FADED_IN=" << int{alpha} << '\n'
      << "E2E_FADE_STEP=" << alpha - after_one_step << '\n'
      << "E2E_ANSWER=" << answer << '\n'
      << "# Every control once the program has started, in window coordinates: its rectangle\n"
      << "# (WxH+X+Y) and its centre (X Y).\n"
      << "declare -gA E2E_RECT=(\n"
      << w.rects.str() << ")\n"
      << "declare -gA E2E_CENTRE=(\n"
      << w.centres.str() << ")\n";
  out.close();
  if (!out) {
    std::cerr << argv[4] << ": cannot write\n";
    return 1;
  }

  std::ofstream header(argv[5], std::ios::binary | std::ios::trunc);
  header << "// Made at build time by e2e_geometry from " << argv[1] << "\n"
         << "// and the puzzle's rules; do not edit.\n"
         << "// A Place is a control's rectangle once the program has started, in the client\n"
         << "// coordinates of its parent (the window, or the panel it lies in).\n"
         << "#pragma once\n\n"
         << "namespace e2e {\n\n"
         << "struct Place {\n  int left, top, width, height;\n};\n\n"
         << "// The window's client area.\n"
         << "inline constexpr int kFormWidth = " << width << ";\n"
         << "inline constexpr int kFormHeight = " << height << ";\n"
         << "// The dial panel's top on the window once the padlock is open.\n"
         << "inline constexpr int kDialPanelOpenTop = " << padlock::kOpenDialPanelTop << ";\n"
         << "// What a dial never touched shows, one step below 0.\n"
         << "inline constexpr int kDialOff = " << padlock::kDialOff << ";\n\n"
         << "namespace place {\n"
         << w.places.str() << "}  // namespace place\n\n"
         << "}  // namespace e2e\n";
  header.close();
  if (!header) {
    std::cerr << argv[5] << ": cannot write\n";
    return 1;
  }
  return 0;
}
