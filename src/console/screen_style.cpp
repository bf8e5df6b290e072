// What a screen draws new cells with: the Windows console attribute of
// termcap-era hosts (bold is intensity, blink the bright background), or
// the SGR style of an ECMA-48 host with default, 256 and RGB colours.
// Either becomes the pen, the cell that written characters copy.
#include <algorithm>

#include "console/console_screen.h"

namespace talvine {

namespace {

// Swaps the foreground bits 0-2 with the background bits 4-6, keeping intensity bit 3 and blink
// bit 7; 0x1E becomes 0x69, and swapping 0x69 gives 0x1E back.
uint16_t SwapColours(uint16_t a) { return ((a << 4) & 0x70) | ((a >> 4) & 7) | (a & 0x88); }

}  // namespace

void TConsoleScreen::UseSgrColours() {
  TLockGuard guard(lock);
  // The switch to SGR colours is one-way, and a second call changes nothing.
  if (sgr_colours) return;
  sgr_colours = true;
  // Blanks nobody wrote become the terminal's own colours.
  const TCell old_blank = blank_cell;
  blank_cell = kDefaultBlankCell;
  blank.assign(width, blank_cell);
  // Cells are matched by their whole value, so a cell the host wrote that is identical to the old
  // blank is replaced as well.
  for (TLine& line : lines) std::replace(line.begin(), line.end(), old_blank, blank_cell);
  // sgr_colours is already set here, so the reset builds an SGR pen from a default style.
  ResetAttributes();
}

TCell TConsoleScreen::EraseCell() const {
  // ECMA-48 terminals erase with the background colour alone.
  if (!sgr_colours) return pen;
  // Only the pen's background is carried over; its foreground and flags, such as reverse, are
  // dropped from erased cells.
  TCell erased;
  erased.bg = pen.bg;
  return erased;
}

// In SGR mode new line blanks follow the current background; in console mode they use the fixed
// blank cell.
TCell TConsoleScreen::LineBlank() const { return sgr_colours ? EraseCell() : blank_cell; }

void TConsoleScreen::ApplyColourOverride() {
  if (!options) return;
  // Each override replaces its whole nibble, intensity and blink bits included; attribute 0x1E
  // with color_fg 4 becomes 0x14.
  if (options->color_fg != clUnchanged) attribute = (attribute & ~0x0F) | (options->color_fg & 0x0F);
  if (options->color_bg != clUnchanged) attribute = (attribute & ~0xF0) | ((options->color_bg << 4) & 0xF0);
}

void TConsoleScreen::ConsolePen() {
  // The style takes the pen's palette colours with no flags, so Style() agrees with the pen in
  // console mode.
  pen = ConsoleStyle(attribute);
  style = TStyle{PaletteColour(pen.fg), PaletteColour(pen.bg), 0};
}

void TConsoleScreen::SetStyle(const TStyle& s) {
  TLockGuard guard(lock);
  style = s;
  // The host options' colours win over the host's, as with attributes.
  if (options && options->color_fg != clUnchanged) style.fg = PaletteColour(AnsiFromConsole(options->color_fg & 15));
  if (options && options->color_bg != clUnchanged) style.bg = PaletteColour(AnsiFromConsole(options->color_bg & 15));
  // RGB colours may add table entries; when fewer than two free slots remain, unused entries are
  // collected first so the fg and bg codes below fit.
  if ((IsRgb(style.fg) || IsRgb(style.bg)) && colours.Size() + 2 > TColourTable::kMaxEntries) CollectColours();
  // The pen is rebuilt from scratch: only the style's flags and its two colour codes reach it.
  pen = TCell{};
  pen.flags = style.flags;
  pen.fg = colours.Code(style.fg);
  pen.bg = colours.Code(style.bg);
}

TStyle TConsoleScreen::Style() {
  TLockGuard guard(lock);
  return style;
}

TStyle TConsoleScreen::CellStyle(int cx, int cy) {
  TLockGuard guard(lock);
  const TCell cell = UnicodeCell(cx, cy);
  return TStyle{colours.Colour(cell.fg), colours.Colour(cell.bg), uint8_t(cell.flags)};
}

void TConsoleScreen::CollectColours() {
  // Marks each table code used by any cell of every kept grid and by the pen, compacts the table,
  // and then rewrites every code with its new number. A grid left out of both passes would keep
  // codes that no longer match the table.
  std::vector<bool> used(colours.Size());
  auto mark = [&](const TCell& c) {
    for (TCellColour code : {c.fg, c.bg})
      if (code & kTableCode) used[code & ~kTableCode] = true;
  };
  auto mark_lines = [&](const auto& list) {
    for (const TLine& line : list)
      for (const TCell& c : line) mark(c);
  };
  mark_lines(lines), mark_lines(history), mark_lines(saved), mark_lines(shown), mark_lines(recycled);
  mark_lines(other_lines), mark_lines(other_history);
  mark(pen);
  // The result is indexed by the old table index and holds the new code.
  const std::vector<TCellColour> renumbered = colours.Compact(used);
  auto renumber = [&](TCell& c) {
    if (c.fg & kTableCode) c.fg = renumbered[c.fg & ~kTableCode];
    if (c.bg & kTableCode) c.bg = renumbered[c.bg & ~kTableCode];
  };
  auto renumber_lines = [&](auto& list) {
    for (TLine& line : list)
      for (TCell& c : line) renumber(c);
  };
  renumber_lines(lines), renumber_lines(history), renumber_lines(saved), renumber_lines(shown),
      renumber_lines(recycled), renumber_lines(other_lines), renumber_lines(other_history);
  renumber(pen);
}

void TConsoleScreen::ResetAttributes() {
  TLockGuard guard(lock);
  // Starting from kBlankAttribute with the reverse and bold flags cleared gives the later toggles
  // a known state.
  attribute = kBlankAttribute;
  reverse = bold = false;
  ApplyColourOverride();
  // The attribute is reset in both modes; in SGR mode SetStyle may still apply the option colours
  // to the default style.
  if (sgr_colours)
    SetStyle(TStyle{});
  else
    ConsolePen();
}

void TConsoleScreen::SetAttribute(uint16_t a) {
  TLockGuard guard(lock);
  // The bold and reverse flags are left as they were, so a later SetReverse swaps the colours of
  // this new attribute.
  attribute = a;
  ApplyColourOverride();
  ConsolePen();
}

void TConsoleScreen::SetBold() {
  TLockGuard guard(lock);
  // SetNormalIntensity acts only when this flag is set, so intensity that came from SetAttribute
  // survives it.
  if (bold) return;
  attribute |= 8;
  bold = true;
  ConsolePen();
}

void TConsoleScreen::SetNormalIntensity() {
  TLockGuard guard(lock);
  if (!bold) return;
  attribute &= 0xF7;
  bold = false;
  ConsolePen();
}

void TConsoleScreen::SetReverse() {
  TLockGuard guard(lock);
  // The flag makes the swap happen once; ClearReverse swaps again, and because the swap is its own
  // inverse the colours return.
  if (reverse) return;
  attribute = SwapColours(attribute);
  reverse = true;
  ConsolePen();
}

void TConsoleScreen::ClearReverse() {
  TLockGuard guard(lock);
  if (!reverse) return;
  attribute = SwapColours(attribute);
  reverse = false;
  ConsolePen();
}

void TConsoleScreen::SetBlink() {
  TLockGuard guard(lock);
  attribute |= 0x80;
  ConsolePen();
}

void TConsoleScreen::ClearBlink() {
  TLockGuard guard(lock);
  attribute &= 0x7F;
  ConsolePen();
}

void TConsoleScreen::SetForeground(int c) {
  TLockGuard guard(lock);
  // Only the three colour bits change, and the override is applied afterwards so an option colour
  // still wins; 0x1E with c = 2 gives 0x1A.
  attribute = (attribute & 0xF8) | (c & 7);
  ApplyColourOverride();
  ConsolePen();
}

void TConsoleScreen::SetBackground(int c) {
  TLockGuard guard(lock);
  // The mask keeps the foreground nibble and blink bit; 0x1E with c = 4 gives 0x4E.
  attribute = (attribute & 0x8F) | ((c & 7) << 4);
  ApplyColourOverride();
  ConsolePen();
}

}  // namespace talvine
