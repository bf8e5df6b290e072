/*
 * Maps colours between the xterm palette, RGB and smaller palettes. PaletteRgb gives the RGB of a
 * palette entry, and NearestPalette finds the closest entry by squared RGB distance.
 * ColourForDepth and ConsoleAttribute use both to reduce a colour for a 16- or 256-colour terminal
 * or for a console attribute. TColourTable interns each distinct RGB value once as a cell code;
 * Compact renumbers the table after the caller marks which indices cells still use.
 */
#include "platform/colour.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace talvine {

namespace {

// xterm's first 16 colours, ANSI order.
constexpr uint8_t kBasic[16][3] = {
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
    {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
// The six levels per channel of xterm's 6x6x6 cube, which fills entries 16-231.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Squared distance is enough to compare candidates, so no square root is taken.
long Distance(int r, int g, int b, int n) {
  int pr, pg, pb;
  PaletteRgb(n, pr, pg, pb);
  const long dr = r - pr, dg = g - pg, db = b - pb;
  return dr * dr + dg * dg + db * db;
}

// The cube level nearest to a component, as an index 0-5.
int CubeIndex(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(v - kCubeLevels[i]) < std::abs(v - kCubeLevels[best])) best = i;
  return best;
}

}  // namespace

void PaletteRgb(int n, int& r, int& g, int& b) {
  n &= 0xFF;
  if (n < 16) {
    r = kBasic[n][0], g = kBasic[n][1], b = kBasic[n][2];
  } else if (n < 232) {
    const int cube = n - 16;
    // For example, n = 196 gives cube 180: r = levels[5] = 255, g = levels[30 % 6 = 0] = 0, b =
    // levels[0] = 0, pure red.
    r = kCubeLevels[cube / 36], g = kCubeLevels[cube / 6 % 6], b = kCubeLevels[cube % 6];
  } else {
    // Entries 232-255 are greys from 8 up to 238 in steps of 10.
    r = g = b = 8 + (n - 232) * 10;
  }
}

int NearestPalette(int r, int g, int b, int count) {
  // Sixteen colours are searched exhaustively; on a tie the lower index wins.
  if (count <= 16) {
    int best = 0;
    long best_distance = LONG_MAX;
    for (int i = 0; i < 16; ++i) {
      const long d = Distance(r, g, b, i);
      if (d < best_distance) best = i, best_distance = d;
    }
    return best;
  }
  // The cube and the grey ramp, as tmux and xterm choose: the nearer of
  // the best cube colour and the best grey.
  const int cube = 16 + 36 * CubeIndex(r) + 6 * CubeIndex(g) + CubeIndex(b);
  const int average = (r + g + b) / 3;
  // For example, (100,100,100) averages 100, giving grey 232 + 9 = 241 (value 98, distance 12)
  // against cube 59 (value 95, distance 75), so the grey wins. An average above 238 uses 231, the
  // cube's white.
  const int grey = average > 238 ? 255 : 232 + std::max(0, std::min(23, (average - 3) / 10));
  const int grey_index = grey == 255 ? 231 : grey;
  return Distance(r, g, b, grey_index) < Distance(r, g, b, cube) ? grey_index : cube;
}

TColour ColourForDepth(TColour colour, int depth) {
  // A depth above 256 is true colour, so everything passes unchanged. Palette 0-15 are kept at any
  // depth, and at 256 every palette entry is kept.
  if (colour == kDefaultColour || depth > 256) return colour;
  int r, g, b;
  if (IsPalette(colour)) {
    const int n = colour & 0xFF;
    if (n < 16 || depth == 256) return colour;
    PaletteRgb(n, r, g, b);
  } else {
    r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  }
  return PaletteColour(NearestPalette(r, g, b, depth));
}

uint16_t ConsoleAttribute(const TCell& cell) {
  auto console = [](TCellColour code, int fallback) {
    // Default and table (RGB) codes fall back to 7 for the foreground and 0 for the background.
    // Palette entries above 15 go through RGB to the nearest of the first 16.
    if (!(code & kPaletteCode) || (code & kTableCode)) return fallback;
    int n = code & 0xFF;
    if (n >= 16) {
      int r, g, b;
      PaletteRgb(n, r, g, b);
      n = NearestPalette(r, g, b, 16);
    }
    return AnsiFromConsole(n);  // the same swap of red and blue either way
  };
  // For example, red (1) on blue (4) maps to 4 and 1, giving attribute 0x14.
  return uint16_t(console(cell.fg, 7) | console(cell.bg, 0) << 4);
}

TCellColour TColourTable::Code(TColour colour) {
  if (!IsRgb(colour))
    return colour == kDefaultColour ? kDefaultCellColour
                                    : TCellColour(PaletteCell(colour & 0xFF) | ((colour & kIndexedForm) ? kIndexedCode : 0));
  const uint32_t rgb = colour & 0xFFFFFF;
  // Repeated RGB values share one entry and one code.
  if (auto it = codes.find(rgb); it != codes.end()) return it->second;
  // The index sits in the 15 bits below kTableCode, so at kMaxEntries the table stops growing and
  // the colour is approximated by the 256-colour palette.
  if (entries.size() >= kMaxEntries)
    return PaletteCell(NearestPalette(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 256));
  const TCellColour code = TCellColour(kTableCode | entries.size());
  entries.push_back(rgb);
  codes.emplace(rgb, code);
  return code;
}

std::vector<TCellColour> TColourTable::Compact(const std::vector<bool>& used) {
  std::vector<TCellColour> renumbered(entries.size(), kDefaultCellColour);
  std::vector<uint32_t> kept;
  codes.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Indices beyond `used` count as unused. Kept entries get consecutive codes in their old
    // order: with entries 0-2 and only 0 and 2 used, old 2 becomes kTableCode|1 and old 1 maps to
    // 0. Cells must then be rewritten with the returned codes.
    if (i >= used.size() || !used[i]) continue;
    renumbered[i] = TCellColour(kTableCode | kept.size());
    codes.emplace(entries[i], renumbered[i]);
    kept.push_back(entries[i]);
  }
  entries.swap(kept);
  return renumbered;
}

void TColourTable::Clear() {
  entries.clear();
  codes.clear();
}

}  // namespace talvine
