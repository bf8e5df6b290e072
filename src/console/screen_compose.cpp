// Composing a screen for display: the scroll-back view, the taskbar, the
// selection highlight and the block cursor are drawn over a copy of the
// live grid, which is then put back.
#include <algorithm>
#include <cstdio>

#include "console/console.h"
#include "console/console_screen.h"
#include "platform/cell_text.h"

namespace talvine {

TComposedScreen TConsoleScreen::Compose() {
  TLockGuard guard(lock);
  TComposedScreen out;
  if (!in_use || height == 0) return out;

  // The live grid is kept aside in the rows of an earlier composition, so
  // that an update allocates nothing.
  std::vector<TLine> backup = std::move(recycled);
  recycled.clear();
  backup.resize(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) backup[i].assign(lines[i].begin(), lines[i].end());
  const int bx = x, by = y;
  const bool bwrap = pending_wrap;
  const uint16_t battr = attribute;
  const TCell bpen = pen;
  const TStyle bstyle = style;
  const bool breverse = reverse, bbold = bold;
  composing = true;

  int k = 0;
  if (view && view_offset > 0) {
    k = std::min<int>(view_offset, static_cast<int>(history.size()));
    // The k newest history lines go above row 0 (newest lowest); as many
    // rows leave at the bottom.
    std::rotate(lines.begin(), lines.end() - std::min(k, height), lines.end());
    for (int i = 0; i < std::min(k, height); ++i) {
      const TLine& h = history[history.size() - k + i];
      TLine& row = lines[i];
      row = blank;
      std::copy_n(h.begin(), std::min(h.size(), row.size()), row.begin());
    }
  }

  out.cursor_x = x;
  out.cursor_y = y + k;
  out.cursor_visible = out.cursor_y < height && host_cursor_visible;
  if (options) out.cursor_type = options->cursor_type;

  TConsole::TTaskbar taskbar = console.Taskbar();
  const bool own_row = taskbar_row && index != 0 && taskbar.shown;
  const bool own_bottom = own_row && taskbar.position == tbBottom;
  const bool own_top = own_row && taskbar.position == tbTop;
  if (own_bottom) {
    lines.push_back(blank);
    ++height;
  }
  if (index != 0 && taskbar.shown && !own_top) DrawTaskbar();
  if (own_bottom) --height;
  HighlightSelection(k);
  if (options && options->cursor_block) {
    const bool shown_cursor = out.cursor_visible;
    out.cursor_visible = false;
    if (shown_cursor) lines[out.cursor_y][out.cursor_x] = StyledCell(' ', ConsoleStyle(0x70));
  }
  // A taskbar at the top gets its own row above the host's rows, which are
  // drawn one row lower.
  if (own_top) {
    lines.insert(lines.begin(), blank);
    ++height;
    DrawTaskbar();
    --height;
    ++out.cursor_y;
  }

  out.lines = std::move(lines);
  lines = std::move(backup);
  x = bx, y = by;
  pending_wrap = bwrap;
  attribute = battr;
  pen = bpen;
  style = bstyle;
  reverse = breverse, bold = bbold;
  composing = false;
  return out;
}

void TConsoleScreen::DrawTaskbar() {
  TConsole::TTaskbar bar = console.Taskbar();
  size_t w = 0;
  for (const std::string& s : bar.entries) w = std::max(w, s.size());
  attribute = 0x70;
  ApplyColourOverride();
  ConsolePen();
  const int cx = x, cy = y;  // not the host's saved cursor
  const bool wrap = autowrap;
  if (bar.position == tbBottom || bar.position == tbTop) {
    std::string all;
    for (const std::string& s : bar.entries) all += s;
    if (all.size() > static_cast<size_t>(width)) all.resize(width);
    GotoXY(0, bar.position == tbBottom ? height - 1 : 0);
    WriteText(all);
  } else {
    const int column = bar.position == tbLeft ? 0 : std::max(width - static_cast<int>(w), 0);
    for (size_t i = 0; i < bar.entries.size() && static_cast<int>(i) < height; ++i) {
      std::string cell = bar.entries[i];
      cell.resize(w, ' ');
      if (cell.size() > static_cast<size_t>(width - column)) cell.resize(width - column);
      GotoXY(column, static_cast<int>(i));
      WriteText(cell);
    }
  }
  autowrap = wrap;
  RestoreCursor(cx, cy);
}

void TConsoleScreen::SelectedColumns(int sy, int line_width, int& from, int& to) const {
  // Block selections without host options are streams, like the default.
  if (options && options->selection_type == stBlock)
    from = std::min(sel_x1, sel_x2), to = std::max(sel_x1, sel_x2);
  else
    StreamRange(sy, from, to);
  from = std::max(from, 0);
  to = std::min(to, line_width - 1);
}

// A selection that takes half of a wide character takes all of it.
void TConsoleScreen::WholeCharacters(const TLine& line, int& from, int& to) {
  const int n = static_cast<int>(line.size());
  if (from > 0 && from < n && line[from].wide == kWideTail) --from;
  if (to >= 0 && to + 1 < n && line[to].wide == kWideCell) ++to;
}

void TConsoleScreen::StreamRange(int sy, int& from, int& to) const {
  const int top = std::max(sel_y1, sel_y2), bottom = std::min(sel_y1, sel_y2);
  const int upper_x = sel_y1 >= sel_y2 ? sel_x1 : sel_x2;
  const int lower_x = sel_y1 >= sel_y2 ? sel_x2 : sel_x1;
  if (top == bottom) {
    from = std::min(sel_x1, sel_x2), to = std::max(sel_x1, sel_x2);
  } else if (sy == top) {
    from = upper_x, to = 1 << 20;
  } else if (sy == bottom) {
    from = 0, to = lower_x;
  } else {
    from = 0, to = 1 << 20;
  }
}

void TConsoleScreen::HighlightSelection(int k) {
  if (sel_x1 == kNoSelection || sel_y1 == kNoSelection || sel_x2 == kNoSelection || sel_y2 == kNoSelection)
    return;
  const TScreenOptions o = options.value_or(TScreenOptions{});
  const int top = std::max(sel_y1, sel_y2), bottom = std::min(sel_y1, sel_y2);
  for (int row = 0; row < height; ++row) {
    const int sy = k - row;
    if (sy > top || sy < bottom) continue;
    int from, to;
    SelectedColumns(sy, width, from, to);
    WholeCharacters(lines[row], from, to);
    for (int col = from; col <= to; ++col) Highlight(lines[row][col], o);
  }
}

// The selection's colours: a console colour replaces the cell's, and
// "highlight" brightens it (a default colour becomes the bright one a
// console attribute would have given; a colour that cannot brighten is
// shown reversed).
void TConsoleScreen::Highlight(TCell& cell, const TScreenOptions& o) {
  bool reverse = false;
  auto brighten = [&](TCellColour& code, int default_bright) {
    const bool basic = (code & kPaletteCode) && !(code & kTableCode) && (code & 0xFF) < 16;
    if (code == kDefaultCellColour)
      code = PaletteCell(default_bright);
    else if (basic && (code & 0xFF) < 8)
      code = PaletteCell((code & 0xFF) + 8);
    else if (!basic)
      reverse = true;
  };
  if (o.selection_color_fg == clHighlight)
    brighten(cell.fg, 15);
  else if (o.selection_color_fg != clUnchanged)
    cell.fg = PaletteCell(AnsiFromConsole(o.selection_color_fg & 15));
  if (o.selection_color_bg == clHighlight)
    brighten(cell.bg, 8);
  else if (o.selection_color_bg != clUnchanged)
    cell.bg = PaletteCell(AnsiFromConsole(o.selection_color_bg & 15));
  if (reverse) cell.flags ^= kReverse;
}

const TLine* TConsoleScreen::SelectionRow(int sy) const {
  if (sy > 0) return sy <= static_cast<int>(history.size()) ? &history[history.size() - sy] : nullptr;
  return -sy < height ? &lines[-sy] : nullptr;
}

void TConsoleScreen::SetSelection(int x1, int y1, int x2, int y2) {
  TLockGuard guard(lock);
  sel_x1 = static_cast<int16_t>(x1), sel_y1 = static_cast<int16_t>(y1);
  sel_x2 = static_cast<int16_t>(x2), sel_y2 = static_cast<int16_t>(y2);
}

void TConsoleScreen::SetSelectionEnd(int x2, int y2) {
  TLockGuard guard(lock);
  sel_x2 = static_cast<int16_t>(x2), sel_y2 = static_cast<int16_t>(y2);
}

void TConsoleScreen::ClearSelection() { SetSelection(kNoSelection, kNoSelection, kNoSelection, kNoSelection); }

bool TConsoleScreen::HasSelection() {
  TLockGuard guard(lock);
  return sel_x1 != kNoSelection && sel_y1 != kNoSelection && sel_x2 != kNoSelection && sel_y2 != kNoSelection;
}

void TConsoleScreen::GetSelection(int& x1, int& y1, int& x2, int& y2) {
  TLockGuard guard(lock);
  x1 = sel_x1, y1 = sel_y1, x2 = sel_x2, y2 = sel_y2;
}

namespace {

// Letters and digits of any script make words; punctuation, symbols, box
// drawing and the glyphs of control bytes do not.
bool IsWordCharacter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  return c != 0xFFFD && !(c >= 0xFF00 && c <= 0xFF0F);
}

bool IsWordCell(const TLine& line, int i) {
  // The tail of a wide character belongs to the character.
  if (line[i].wide == kWideTail && i > 0) --i;
  return IsWordCharacter(BaseOf(line[i].ch));
}

}  // namespace

void TConsoleScreen::SelectWord(int wx, int wy) {
  TLockGuard guard(lock);
  const TLine* line = SelectionRow(wy);
  if (!line || wx < 0 || wx >= static_cast<int>(line->size())) return;
  int from = wx, to = wx;
  if (IsWordCell(*line, wx)) {
    while (from > 0 && IsWordCell(*line, from - 1)) --from;
    while (to + 1 < static_cast<int>(line->size()) && IsWordCell(*line, to + 1)) ++to;
  }
  SetSelection(from, wy, to, wy);
}

std::string TConsoleScreen::SelectionText() {
  TLockGuard guard(lock);
  if (!HasSelection()) return {};
  const TScreenOptions o = options.value_or(TScreenOptions{});
  const bool separate = options && (o.selection_type == stBlock || o.selection_type == stStreamLines);
  const bool stream_lines = options && o.selection_type == stStream;
  const int top = std::max(sel_y1, sel_y2), bottom = std::min(sel_y1, sel_y2);
  std::string text;
  for (int sy = top; sy >= bottom; --sy) {
    std::string row;
    if (const TLine* line = SelectionRow(sy)) {
      int from, to;
      SelectedColumns(sy, static_cast<int>(line->size()), from, to);
      WholeCharacters(*line, from, to);
      for (int col = from; col <= to; ++col)
        if ((*line)[col].wide != kWideTail) AppendCellUtf8(row, (*line)[col].ch);
    }
    // A stream of a host's screen is copied as a Linux desktop copies
    // text: rows end with LF and without the blanks that fill them.
    if (o.selection_trim || stream_lines) {
      const size_t end = row.find_last_not_of(" \t\r\n\v");
      row.resize(end == std::string::npos ? 0 : end + 1);
    }
    if (stream_lines && sy != top) text += '\n';
    if (separate && sy != top) text += "\r\n";
    text += row;
  }
  return text;
}

}  // namespace talvine
