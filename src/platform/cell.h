// One character cell of a console screen: a Unicode character and a Windows
// console attribute (bits 0-3 foreground, 4-7 background; 1 blue, 2 green,
// 4 red, 8 intensity). A character two columns wide takes two cells: the
// first holds it, the second is its tail. A character with combining marks
// holds a cluster code (see cell_text.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace talvine {

enum TCellWidth : uint8_t { kNarrowCell = 0, kWideCell = 1, kWideTail = 2 };

struct TCell {
  char32_t ch;
  uint16_t attr;
  uint8_t wide = kNarrowCell;
  uint8_t spare = 0;  // every byte defined: cells compare as one word
  bool operator==(const TCell& other) const {
    uint64_t a, b;
    std::memcpy(&a, this, sizeof a);
    std::memcpy(&b, &other, sizeof b);
    return a == b;
  }
};
static_assert(sizeof(TCell) == 8);

constexpr uint16_t kBlankAttribute = 7;
constexpr TCell kBlankCell{' ', kBlankAttribute};

}  // namespace talvine
