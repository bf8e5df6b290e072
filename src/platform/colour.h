// Colours beyond the cell: a full colour value (default, palette or RGB),
// the xterm palette, the nearest colour a smaller palette has, and the
// screen's table of RGB colours that cells point into.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/cell.h"

namespace talvine {

// 0 the default; kPaletteColour | n; kRgbColour | 0xRRGGBB.
using TColour = uint32_t;
constexpr TColour kDefaultColour = 0;
constexpr TColour kPaletteColour = 0x1000000;
constexpr TColour kRgbColour = 0x2000000;
constexpr TColour PaletteColour(int n) { return kPaletteColour | TColour(n & 0xFF); }
// Colours 0-15 chosen by number (38;5;N) rather than by 30-37 or 90-97:
// the same colour, sent back in the same form.
constexpr TColour kIndexedForm = 0x100;
constexpr TColour RgbColour(int r, int g, int b) {
  return kRgbColour | TColour((r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
}
constexpr bool IsPalette(TColour c) { return (c & 0xF000000) == kPaletteColour; }
constexpr bool IsRgb(TColour c) { return (c & 0xF000000) == kRgbColour; }

// What a pen draws with: colours in full, before they become cell codes.
struct TStyle {
  TColour fg = kDefaultColour;
  TColour bg = kDefaultColour;
  uint8_t flags = 0;
  bool operator==(const TStyle&) const = default;
};

// The RGB value xterm shows for palette colour `n`.
void PaletteRgb(int n, int& r, int& g, int& b);
// The nearest colour of the first `count` palette entries (16 or 256).
int NearestPalette(int r, int g, int b, int count);
// `colour` as a terminal with `depth` colours (16, 256 or 1 << 24) can
// show it: default stays default, the rest becomes its nearest.
TColour ColourForDepth(TColour colour, int depth);

// The Windows console attribute nearest to a cell's colours (default
// foreground 7, default background 0); what termcap-era callers read.
uint16_t ConsoleAttribute(const TCell& cell);

// The colour of a cell code that is no table entry.
constexpr TColour PaletteCodeColour(TCellColour code) {
  if (code == kDefaultCellColour || (code & kTableCode)) return kDefaultColour;
  return PaletteColour(code & 0xFF) | ((code & kIndexedCode) ? kIndexedForm : 0);
}

// RGB colours by index, shared by the cells of one screen. Bounded: once
// full, a new RGB colour is given its nearest palette colour.
class TColourTable {
 public:
  static constexpr size_t kMaxEntries = 0x8000;

  // The cell code of `colour` (default and palette need no entry).
  TCellColour Code(TColour colour);
  // The colour a cell code stands for.
  TColour Colour(TCellColour code) const {
    if (code & kTableCode) {
      const size_t i = code & ~kTableCode;
      return i < entries.size() ? kRgbColour | entries[i] : kDefaultColour;
    }
    return PaletteCodeColour(code);
  }
  size_t Size() const { return entries.size(); }
  // Keeps only the entries `used` marks (by index) and renumbers them;
  // returns the new code of every old table index (unused ones: 0).
  std::vector<TCellColour> Compact(const std::vector<bool>& used);
  void Clear();

 private:
  std::vector<uint32_t> entries;
  std::unordered_map<uint32_t, TCellColour> codes;
};

}  // namespace talvine
