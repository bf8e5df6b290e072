// One character cell of a console screen: a Unicode character, how wide
// it is, its attributes and its two colours, in 8 bytes. A character two
// columns wide takes two cells: the first holds it, the second is its
// tail. A character with combining marks holds a cluster code (see
// cell_text.h). A colour is the terminal's default, one of the 256
// palette colours, or an RGB value kept in the screen's colour table with
// the cell holding its index (see colour.h): most cells never need one.
#pragma once

#include <cstdint>
#include <cstring>

namespace talvine {

enum TCellWidth : uint8_t { kNarrowCell = 0, kWideCell = 1, kWideTail = 2 };

// Attributes, as SGR names them.
enum TCellFlag : uint8_t {
  kBold = 1, kDim = 2, kItalic = 4, kUnderline = 8, kBlink = 16, kReverse = 32, kInvisible = 64, kStrike = 128,
};

// A colour as a cell holds it: 0 the default, kPaletteCode | n one of the
// 256 palette colours (0-15 in ANSI order: 1 red, 4 blue, 8-15 bright),
// kTableCode | i entry i of the screen's colour table.
using TCellColour = uint16_t;
constexpr TCellColour kDefaultCellColour = 0;
constexpr TCellColour kPaletteCode = 0x100;
constexpr TCellColour kTableCode = 0x8000;
constexpr TCellColour kIndexedCode = 0x200;  // with kPaletteCode: 0-15 given as 38;5;N
constexpr TCellColour PaletteCell(int n) { return TCellColour(kPaletteCode | (n & 0xFF)); }

// Every bit is defined (default member values, no padding): cells and
// rows compare as bytes.
struct TCell {
  uint32_t ch : 22 = ' ';  // Unicode (21 bits) or a cluster code
  uint32_t wide : 2 = kNarrowCell;
  uint32_t flags : 8 = 0;
  TCellColour fg = kDefaultCellColour;
  TCellColour bg = kDefaultCellColour;
  bool operator==(const TCell& other) const {
    uint64_t a, b;
    std::memcpy(&a, this, sizeof a);
    std::memcpy(&b, &other, sizeof b);
    return a == b;
  }
  bool SameStyle(const TCell& other) const { return flags == other.flags && fg == other.fg && bg == other.bg; }
};
static_assert(sizeof(TCell) == 8);

// A cell showing `c` in the colours and attributes of `style`.
inline TCell StyledCell(char32_t c, const TCell& style, uint8_t wide = kNarrowCell) {
  TCell cell = style;
  cell.ch = c;
  cell.wide = wide;
  return cell;
}

// The Windows console attribute (bits 0-3 foreground, 4-7 background;
// 1 blue, 2 green, 4 red, 8 intensity) as cell colours, for screens that
// draw with console attributes: the same colours as always, nothing
// default.
constexpr int AnsiFromConsole(int c) { return ((c & 4) ? 1 : 0) | (c & 2) | ((c & 1) ? 4 : 0) | (c & 8); }
constexpr TCell ConsoleStyle(uint16_t attr) {
  TCell cell;
  cell.fg = PaletteCell(AnsiFromConsole(attr & 15));
  cell.bg = PaletteCell(AnsiFromConsole((attr >> 4) & 15));
  return cell;
}

constexpr uint16_t kBlankAttribute = 7;
constexpr TCell kBlankCell = ConsoleStyle(kBlankAttribute);
// A blank of the terminal's own colours.
constexpr TCell kDefaultBlankCell{};

}  // namespace talvine
