/*
 * Implements a virtual screen's grid: bytes (PutChar) and Unicode characters (PutGlyph) are
 * written with the current pen at the cursor, and a write that reaches the last column only sets a
 * pending wrap, so the line break happens when the next printable character arrives. Scrolling
 * rotates rows inside the scroll region, and a row leaving the top of the screen is copied into a
 * bounded history that selection coordinates count from. Erases and shifts go through BreakWide,
 * FillBlank and RepairWide, so a wide character is never left with only one of its two cells. Init
 * must run before any other use; Free returns the screen to a zero-size, unused state. ScrollView
 * drops the screen lock before asking the console to redraw.
 */
#include "console/console_screen.h"

#include <algorithm>

#include "console/console.h"
#include "foundation/messages.h"
#include "platform/cell_text.h"

namespace talvine {

// The screen starts unused, with a 0x0 grid, until the console calls Init.
TConsoleScreen::TConsoleScreen(TConsole& console, int index)
    : console(console), codepage(console.CodePage()), index(index) {}

bool TConsoleScreen::InUse() {
  TLockGuard guard(lock);
  return in_use;
}

void TConsoleScreen::Init(int columns, int rows) {
  TLockGuard guard(lock);
  // Columns and rows are raised to at least 1, so Init(0, 25) gives a 1x25 grid; every other field
  // is reset, so a screen that was freed and allocated again keeps nothing from its last use.
  if (in_use) RAISE_MSG(CONSOLE_ERROR_ALREADY_USED);
  width = std::max(columns, 1);
  height = std::max(rows, 1);
  blank_cell = kBlankCell;
  sgr_colours = false;
  colours.Clear();
  blank.assign(width, blank_cell);
  lines.assign(height, blank);
  shown.clear();
  recycled.clear();
  saved.clear();
  saved_valid = false;
  x = y = 0;
  pending_wrap = keep_pending_wrap = false;
  attribute = kBlankAttribute;
  pen = ConsoleStyle(attribute);
  style = TStyle{};
  reverse = bold = autowrap = backspace_wrap = false;
  region_top = 0;
  region_bottom = height - 1;
  cursor_saved = false;
  history.clear();
  other_lines.clear();
  other_history.clear();
  alternate = false;
  host_cursor_visible = true;
  view = false;
  view_offset = 0;
  sel_x1 = sel_y1 = sel_x2 = sel_y2 = kNoSelection;
  options.reset();
  in_use = true;
}

// A zero width and height make PutChar, PutGlyph, ScrollUp and the erase calls return early until
// the next Init.
void TConsoleScreen::Free() {
  TLockGuard guard(lock);
  lines.clear();
  shown.clear();
  recycled.clear();
  saved.clear();
  history.clear();
  other_lines.clear();
  other_history.clear();
  alternate = false;
  blank.clear();
  colours.Clear();
  cursor_saved = false;
  width = height = 0;
  x = y = 0;
  options.reset();
  in_use = false;
}

// A region that does not fit the screen (stored unchecked) acts as the whole
// screen, so no operation can reach outside the grid.
int TConsoleScreen::RegionTop() const {
  // Example: a region of 5..30 on a 25-row screen is read as 0..24.
  if (region_top < 0 || region_top > region_bottom || region_bottom >= height) return 0;
  return region_top;
}

int TConsoleScreen::RegionBottom() const {
  if (region_top < 0 || region_top > region_bottom || region_bottom >= height) return height - 1;
  return region_bottom;
}

void TConsoleScreen::PutChar(uint8_t c) {
  TLockGuard guard(lock);
  if (width == 0) return;
  // Control bytes act and leave no cell: 0 is ignored, and 7 rings the bell unless attached
  // options turn the beep off.
  switch (c) {
    case 0:
      return;
    case 7:
      if (!options || options->enable_beep) console.Bell();
      return;
    case 8:
      Backspace();
      return;
    case 9:
      // Tab goes to the next multiple of 8: x=13 becomes 16; at x=78 of 80 columns the target is
      // 80, which GotoXY clamps to 79.
      GotoXY((x & ~7) + 8, y);
      return;
    case 10:
      if (y < RegionBottom()) {
        GotoXY(x, y + 1);
      } else {
        // The cursor stays but moved as far as the user sees: a pending wrap
        // must not add a second line feed.
        pending_wrap = false;
        ScrollUp();
      }
      return;
    case 13:
      GotoXY(0, y);
      return;
  }
  // A wrap left pending by the previous character happens now, before this one lands.
  if (pending_wrap) NewLineForGlyph();
  TCell& cell = lines[y][x];
  // Writing over half of a wide character blanks its other half.
  if (cell.wide != kNarrowCell) BreakWide(lines[y], x);
  cell = StyledCell(codepage.ToUnicode(c), pen);
  // With 80 columns, a write at x=79 leaves the cursor on column 79; with autowrap the next
  // printable character wraps first.
  if (++x >= width) {
    x = width - 1;
    if (autowrap) pending_wrap = true;
  }
}

void TConsoleScreen::PutGlyph(char32_t c) {
  TLockGuard guard(lock);
  if (width == 0) return;
  // ASCII goes through PutChar, so control bytes act the same way on both paths.
  if (c < 0x80) {
    PutChar(static_cast<uint8_t>(c));
    return;
  }
  if (c < 0xA0) return;  // C1 controls: nothing a screen shows
  // Values above the Unicode range that IsCluster does not accept are shown as U+FFFD.
  if (c > 0x10FFFF && !IsCluster(c)) c = 0xFFFD;
  const int columns = CellWidth(c);
  if (columns == 0) {
    JoinToPrevious(c);
    return;
  }
  if (pending_wrap) NewLineForGlyph();
  if (columns == 2) {
    // A grid one column wide cannot hold a two-cell character, so it is dropped.
    if (width < 2) return;
    if (x == width - 1) {
      // A wide character that does not fit goes to the next row, as
      // terminals do; without autowrap it is not shown.
      if (!autowrap) return;
      BreakWide(lines[y], x);
      lines[y][x] = StyledCell(' ', pen);
      NewLineForGlyph();
    }
  }
  TLine& line = lines[y];
  if (line[x].wide != kNarrowCell) BreakWide(line, x);
  line[x] = StyledCell(c, pen, columns == 2 ? kWideCell : kNarrowCell);
  if (columns == 2) {
    // The tail cell may overwrite the first half of another wide character, which is blanked
    // first.
    if (line[x + 1].wide != kNarrowCell) BreakWide(line, x + 1);
    line[x + 1] = StyledCell(' ', pen, kWideTail);
  }
  x += columns;
  if (x >= width) {
    x = width - 1;
    if (autowrap) pending_wrap = true;
  }
}

// Turns both halves of a wide pair into spaces made from their own cells; a narrow cell only
// blanks itself.
void TConsoleScreen::BreakWide(TLine& line, int column) {
  TCell& cell = line[column];
  if (cell.wide == kWideCell && column + 1 < static_cast<int>(line.size()) && line[column + 1].wide == kWideTail)
    line[column + 1] = StyledCell(' ', line[column + 1]);
  else if (cell.wide == kWideTail && column > 0 && line[column - 1].wide == kWideCell)
    line[column - 1] = StyledCell(' ', line[column - 1]);
  cell = StyledCell(' ', cell);
}

// Used after cells are shifted or a line is cut. Example: shrinking a line to 5 cells when a wide
// character spans columns 4 and 5 leaves a head at 4 with no tail, which becomes a space.
void TConsoleScreen::RepairWide(TLine& line) {
  const int n = static_cast<int>(line.size());
  for (int i = 0; i < n; ++i) {
    TCell& c = line[i];
    if (c.wide == kWideCell && (i + 1 >= n || line[i + 1].wide != kWideTail))
      c = StyledCell(' ', c);
    else if (c.wide == kWideTail && (i == 0 || line[i - 1].wide != kWideCell))
      c = StyledCell(' ', c);
  }
}

void TConsoleScreen::JoinToPrevious(char32_t mark) {
  // The character written last: under the cursor while a wrap is pending,
  // else left of it; a wide one is found from its tail.
  int column = pending_wrap ? x : x - 1;
  // At column 0 with no pending wrap there is nothing to join to, and the mark is dropped.
  if (column < 0) return;
  TLine& line = lines[y];
  // Example: with a wide character on columns 4 and 5 and the cursor at 6, column 5 is its tail,
  // so the mark joins column 4.
  if (line[column].wide == kWideTail && column > 0) --column;
  line[column].ch = JoinMark(line[column].ch, mark);
}

void TConsoleScreen::NewLineForGlyph() {
  pending_wrap = false;
  x = 0;
  // A wrap on the region's last row scrolls the region, as a line feed
  // does; text must not run on into the rows below it.
  if (y >= height - 1 || y == RegionBottom())
    ScrollUp();
  else
    ++y;
}

// While a wrap is pending on the last column the cursor has not moved on in the user's view, so
// backspace only cancels the wrap; otherwise it steps left, and GotoXY stops it at column 0.
void TConsoleScreen::Backspace() {
  if (!backspace_wrap || x > 0) {
    if (pending_wrap && x == width - 1)
      pending_wrap = false;
    else
      GotoXY(x - 1, y);
  } else if (y > 0) {
    // bw at column 0: to the end of the previous row (none above row 0).
    GotoXY(width - 1, y - 1);
  }
}

void TConsoleScreen::WriteText(std::string_view text) {
  TLockGuard guard(lock);
  // The lock is held for the whole text, so another writer's output cannot land in the middle of
  // it.
  for (unsigned char c : text) PutChar(c);
}

void TConsoleScreen::GotoXY(int nx, int ny) {
  TLockGuard guard(lock);
  if (!keep_pending_wrap) pending_wrap = false;
  // The max with 0 keeps the clamp's upper bound valid on a freed 0x0 screen. Example: GotoXY(100,
  // -3) on 80x25 lands at (79, 0).
  x = std::clamp(nx, 0, std::max(width - 1, 0));
  y = std::clamp(ny, 0, std::max(height - 1, 0));
}

void TConsoleScreen::GotoX(int nx) {
  TLockGuard guard(lock);
  GotoXY(nx, y);
}

void TConsoleScreen::GotoY(int ny) {
  TLockGuard guard(lock);
  GotoXY(x, ny);
}

void TConsoleScreen::MoveBy(int dx, int dy) {
  TLockGuard guard(lock);
  // A step left is a backspace, so backspace wrap and a pending wrap apply to it.
  if (dx == -1 && dy == 0)
    Backspace();
  else
    GotoXY(x + dx, y + dy);
}

void TConsoleScreen::PushCursor() {
  TLockGuard guard(lock);
  // A new save replaces the earlier one.
  cursor_saved = true;
  cursor_saved_x = static_cast<int16_t>(x);
  cursor_saved_y = static_cast<int16_t>(y);
}

void TConsoleScreen::PopCursor() {
  TLockGuard guard(lock);
  if (cursor_saved) RestoreCursor(cursor_saved_x, cursor_saved_y);
}

void TConsoleScreen::RestoreCursor(int nx, int ny) {
  // The flag is only set for this call, so every other GotoXY still cancels a pending wrap.
  keep_pending_wrap = true;
  GotoXY(nx, ny);
  keep_pending_wrap = false;
}

void TConsoleScreen::AddToHistory() {
  // Needs attached options; every caller checks for them first.
  const int max = options->max_scroll_size;
  // Recycle the oldest line's storage: scrolling allocates nothing once the
  // history is full.
  TLine line;
  // The storage of the last line dropped is kept in `line`, and the copy from row 0 reuses its
  // capacity.
  while (static_cast<int>(history.size()) > max) {
    line = std::move(history.front());
    history.pop_front();
  }
  line = lines[0];
  history.push_back(std::move(line));
  for (int16_t* sy : {&sel_y1, &sel_y2})
    if (*sy != kNoSelection) *sy = static_cast<int16_t>(std::min(*sy + 1, max));
}

void TConsoleScreen::ScrollUp() {
  TLockGuard guard(lock);
  if (height == 0) return;
  const int top = RegionTop(), bottom = RegionBottom();
  // Only a line that leaves the screen is history; a region below the top
  // row scrolls lines that stay in view.
  // The alternate screen keeps no history, as xterm's.
  if (options && options->max_scroll_size > 0 && top == 0 && !composing && !alternate) AddToHistory();
  // Rotation moves the region's top row to its bottom, where its storage is refilled as a blank.
  // Example: with region 2..10, row 2 leaves, rows 3..10 move up, and row 10 is blank.
  std::rotate(lines.begin() + top, lines.begin() + top + 1, lines.begin() + bottom + 1);
  TLine& fresh = lines[bottom];
  fresh.assign(blank.size(), LineBlank());
}

void TConsoleScreen::InsertLines(int n) {
  TLockGuard guard(lock);
  const int bottom = RegionBottom();
  // A cursor below the region leaves it unchanged.
  if (y > bottom || n <= 0) return;
  // Example: y=20, bottom=24, n=10 clips n to 5; the last 5 rows of the region are rotated to row
  // 20 and blanked, and the rows pushed past the bottom are lost.
  n = std::min(n, bottom - y + 1);
  std::rotate(lines.begin() + y, lines.begin() + bottom + 1 - n, lines.begin() + bottom + 1);
  for (int i = 0; i < n; ++i) lines[y + i].assign(blank.size(), LineBlank());
}

void TConsoleScreen::DeleteLines(int n) {
  TLockGuard guard(lock);
  const int bottom = RegionBottom();
  if (y > bottom || n <= 0) return;
  n = std::min(n, bottom - y + 1);
  // Rows y..y+n-1 rotate to the bottom of the region and are blanked there; the rows below move
  // up.
  std::rotate(lines.begin() + y, lines.begin() + y + n, lines.begin() + bottom + 1);
  for (int i = 0; i < n; ++i) lines[bottom - i].assign(blank.size(), LineBlank());
}

void TConsoleScreen::FillBlank(TLine& line, int from, int to, const TCell& erased) {
  // The range is clipped to the line, and an empty range changes nothing.
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(line.size()));
  if (from >= to) return;
  // Half of a wide character erased takes the other half with it.
  if (line[from].wide == kWideTail) BreakWide(line, from);
  if (line[to - 1].wide == kWideCell) BreakWide(line, to - 1);
  std::fill(line.begin() + from, line.begin() + to, erased);
}

void TConsoleScreen::InsertBlanks(int n) {
  TLockGuard guard(lock);
  if (n <= 0 || height == 0) return;
  TLine& line = lines[y];
  // Example: width 10, x=7, n=5 clips n to 3; cells pushed past the right edge are lost.
  n = std::min(n, width - x);
  if (line[x].wide == kWideTail) BreakWide(line, x);
  std::copy_backward(line.begin() + x, line.end() - n, line.end());
  FillBlank(line, x, x + n, EraseCell());
  // Shifting can split a wide character at the right edge; RepairWide blanks the half left behind.
  RepairWide(line);
}

void TConsoleScreen::DeleteChars(int n) {
  TLockGuard guard(lock);
  if (n <= 0 || height == 0) return;
  TLine& line = lines[y];
  n = std::min(n, width - x);
  if (line[x].wide == kWideTail) BreakWide(line, x);
  // Cells right of the deleted ones move left, and the n cells freed at the end are erased.
  std::copy(line.begin() + x + n, line.end(), line.begin() + x);
  FillBlank(line, width - n, width, EraseCell());
  RepairWide(line);
}

void TConsoleScreen::EraseChars(int n) {
  TLockGuard guard(lock);
  if (n <= 0 || height == 0) return;
  // Unlike DeleteChars, nothing shifts: the cells are blanked in place.
  FillBlank(lines[y], x, x + std::min(n, width - x), EraseCell());
}

void TConsoleScreen::EraseToEndOfLine() {
  TLockGuard guard(lock);
  if (height) FillBlank(lines[y], x, width, EraseCell());
}

void TConsoleScreen::EraseToStartOfLine() {
  TLockGuard guard(lock);
  if (height) FillBlank(lines[y], 0, x, EraseCell());
}

void TConsoleScreen::EraseLine() {
  TLockGuard guard(lock);
  if (height) FillBlank(lines[y], 0, width, EraseCell());
}

void TConsoleScreen::EraseToEndOfScreen() {
  TLockGuard guard(lock);
  EraseToEndOfLine();
  // EraseToEndOfLine takes the same re-entrant lock again.
  for (int row = y + 1; row < height; ++row) FillBlank(lines[row], 0, width, EraseCell());
}

void TConsoleScreen::EraseToStartOfScreen() {
  TLockGuard guard(lock);
  for (int row = 0; row < y; ++row) FillBlank(lines[row], 0, width, EraseCell());
  EraseToStartOfLine();
}

void TConsoleScreen::SetScrollRegion(int top, int bottom) {
  TLockGuard guard(lock);
  // Stored unchecked; RegionTop and RegionBottom fall back to the whole screen when the values do
  // not fit.
  region_top = top;
  region_bottom = bottom;
}

std::pair<int, int> TConsoleScreen::ScrollRegion() {
  TLockGuard guard(lock);
  return {RegionTop(), RegionBottom()};
}

void TConsoleScreen::SetAutoWrap(bool on) {
  TLockGuard guard(lock);
  autowrap = on;
}

void TConsoleScreen::SetBackspaceWrap(bool on) {
  TLockGuard guard(lock);
  backspace_wrap = on;
}

void TConsoleScreen::SetHostOptions(const TScreenOptions* o) {
  TLockGuard guard(lock);
  if (o)
    options = *o;
  else
    options.reset();
}

std::optional<TScreenOptions> TConsoleScreen::HostOptions() {
  TLockGuard guard(lock);
  return options;
}

std::pair<int, int> TConsoleScreen::GetSize() {
  TLockGuard guard(lock);
  return {width, height};
}

// Unlike Resize, the grid's contents are discarded and the region is reset; the history is left as
// it is.
void TConsoleScreen::SetSize(int columns, int rows) {
  TLockGuard guard(lock);
  if (columns < 1 || rows < 1) return;
  width = columns;
  height = rows;
  blank.assign(width, blank_cell);
  lines.assign(height, blank);
  if (!other_lines.empty()) other_lines.assign(height, blank);
  region_top = 0;
  region_bottom = height - 1;
  // The cursor is brought inside at once so the next write lands on the grid.
  x = std::min(x, width - 1);
  y = std::min(y, height - 1);
  pending_wrap = false;
}

void TConsoleScreen::Resize(int columns, int rows) {
  TLockGuard guard(lock);
  if (columns < 1 || rows < 1 || (columns == width && rows == height)) return;
  // Shrinking keeps the cursor's row in view: rows above it leave at the
  // top (into the history, as scrolling would put them), the rest at the
  // bottom. Growing adds blank rows below.
  const int leave_top = std::clamp(y - (rows - 1), 0, std::max(height - rows, 0));
  for (int i = 0; i < leave_top; ++i) {
    // Each pass copies the current top row, then removes it, so rows leave in order from the top.
    if (options && options->max_scroll_size > 0 && !alternate) AddToHistory();
    lines.erase(lines.begin());
  }
  width = columns;
  height = rows;
  blank.assign(width, blank_cell);
  // The screen not shown is cut or padded at the bottom and right.
  for (std::vector<TLine>* grid : {&lines, &other_lines}) {
    // The other grid stays empty until the alternate screen has been used.
    if (grid == &other_lines && grid->empty()) continue;
    grid->resize(height, blank);
    for (TLine& line : *grid) {
      line.resize(width, blank_cell);
      RepairWide(line);
    }
  }
  region_top = 0;
  region_bottom = height - 1;
  x = std::min(x, width - 1);
  y = std::clamp(y - leave_top, 0, height - 1);
  cursor_saved_x = int16_t(std::min<int>(cursor_saved_x, width - 1));
  cursor_saved_y = int16_t(std::min<int>(cursor_saved_y, height - 1));
  pending_wrap = false;
  // A view further back than the history kept would have nothing to show.
  view_offset = std::min<int>(view_offset, int(history.size()));
}

void TConsoleScreen::SetTaskbarRow(bool on) {
  TLockGuard guard(lock);
  taskbar_row = on;
}

bool TConsoleScreen::TaskbarRow() {
  TLockGuard guard(lock);
  return taskbar_row;
}

void TConsoleScreen::SaveLines() {
  TLockGuard guard(lock);
  saved = lines;
  saved_valid = true;
  // The overlay keeps its own cursor: the host's saved one stays as it is.
  saved_x = x;
  saved_y = y;
}

void TConsoleScreen::RestoreSavedLines() {
  TLockGuard guard(lock);
  if (!saved_valid) return;
  // Lines saved before a change of size would no longer fit the grid.
  if (saved.size() == lines.size() && !saved.empty() && saved[0].size() == lines[0].size())
    lines = saved;
  saved.clear();
  saved_valid = false;
  RestoreCursor(saved_x, saved_y);
}

void TConsoleScreen::SetAlternateScreen(bool on) {
  TLockGuard guard(lock);
  if (on == alternate || height == 0) return;
  // Sized on first use, and again when the grid's row count differs.
  if (other_lines.size() != lines.size()) other_lines.assign(height, blank);
  std::swap(lines, other_lines);
  // Swapping the history too means lines scrolled off the main screen come back with it.
  std::swap(history, other_history);
  alternate = on;
  // The view and the selection belong to the screen that was shown.
  view_offset = 0;
  sel_x1 = sel_y1 = sel_x2 = sel_y2 = kNoSelection;
}

void TConsoleScreen::SetHostCursorVisible(bool visible) {
  TLockGuard guard(lock);
  host_cursor_visible = visible;
}

bool TConsoleScreen::AlternateScreen() {
  TLockGuard guard(lock);
  return alternate;
}

void TConsoleScreen::EraseScreen() {
  TLockGuard guard(lock);
  for (TLine& line : lines) FillBlank(line, 0, width, EraseCell());
}

void TConsoleScreen::SetScrollbackView(bool on) {
  TLockGuard guard(lock);
  view = on;
  view_offset = 0;
}

bool TConsoleScreen::ScrollbackView() {
  TLockGuard guard(lock);
  return view;
}

int TConsoleScreen::ViewOffset() {
  TLockGuard guard(lock);
  return view_offset;
}

void TConsoleScreen::ScrollView(int direction) {
  bool moved;
  {
    TLockGuard guard(lock);
    const int n = static_cast<int>(history.size()), k = view_offset, h = height;
    int offset;
    switch (direction) {
      case sdOldest: offset = n; break;
      case sdNewest: offset = 0; break;
      // Example: 100 history lines, offset 90, 25 rows: a page back gives min(115, 100) = 100, the
      // oldest line.
      case sdPageBack: offset = std::min(k + h, n); break;
      case sdPageForward: offset = std::max(k - h, 0); break;
      case sdLineBack: offset = std::min(k + 1, n); break;
      case sdLineForward: offset = std::max(k - 1, 0); break;
      default: RAISE_MSG(CONSOLE_ERROR_SCROLL_DIRECTION);
    }
    moved = offset != view_offset;
    view_offset = offset;
  }
  // The console lock comes before the screen lock, so the redraw runs after
  // the screen lock is left.
  if (moved) console.RedrawScreen(index);
}

int TConsoleScreen::CursorX() {
  TLockGuard guard(lock);
  return x;
}

int TConsoleScreen::CursorY() {
  TLockGuard guard(lock);
  return y;
}

bool TConsoleScreen::PendingWrap() {
  TLockGuard guard(lock);
  return pending_wrap;
}

uint16_t TConsoleScreen::Attribute() {
  TLockGuard guard(lock);
  // With SGR colours the attribute is derived from the pen, else the stored one is returned.
  return sgr_colours ? ConsoleAttribute(pen) : attribute;
}

TCell TConsoleScreen::Cell(int cx, int cy) {
  TCell c = UnicodeCell(cx, cy);
  // The base character is mapped to its code page byte; a joined mark is not shown.
  c.ch = codepage.CellByte(BaseOf(c.ch));
  return c;
}

TCell TConsoleScreen::UnicodeCell(int cx, int cy) {
  TLockGuard guard(lock);
  // Positions outside the grid read as the blank cell.
  if (cx < 0 || cy < 0 || cy >= height || cx >= width) return blank_cell;
  return lines[cy][cx];
}

std::string TConsoleScreen::LineText(const TLine& line) const {
  std::string s;
  s.reserve(line.size());
  for (const TCell& c : line) s += static_cast<char>(codepage.CellByte(BaseOf(c.ch)));
  return s;
}

std::string TConsoleScreen::RowText(int row) {
  TLockGuard guard(lock);
  if (row < 0 || row >= height) return {};
  return LineText(lines[row]);
}

std::string TConsoleScreen::RowUtf8(int row) {
  TLockGuard guard(lock);
  if (row < 0 || row >= height) return {};
  std::string s;
  for (const TCell& c : lines[row])
    if (c.wide != kWideTail) AppendCellUtf8(s, c.ch);
  return s;
}

size_t TConsoleScreen::HistorySize() {
  TLockGuard guard(lock);
  return history.size();
}

std::string TConsoleScreen::HistoryText(int n) {
  TLockGuard guard(lock);
  if (n < 1 || n > static_cast<int>(history.size())) return {};
  // n=1 reads the newest line, history.back().
  return LineText(history[history.size() - n]);
}

}  // namespace talvine
