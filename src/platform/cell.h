// One character cell of a console screen: a byte in the console code page
// and a Windows console attribute (bits 0-3 foreground, 4-7 background;
// 1 blue, 2 green, 4 red, 8 intensity).
#pragma once

#include <cstdint>

namespace talvine {

struct TCell {
  uint8_t ch;
  uint16_t attr;
  bool operator==(const TCell&) const = default;
};

constexpr uint16_t kBlankAttribute = 7;
constexpr TCell kBlankCell{' ', kBlankAttribute};

}  // namespace talvine
