/*
 * Owns a fixed set of screens and writes the active one to the output by composing its cells and
 * writing the rows that changed. The main lock guards `active` and the pending size, and a
 * screen's own lock is taken inside it while composing; the taskbar and the injected input each
 * have their own mutex. Each screen keeps the rows last written in `shown`: WriteComposed compares
 * against them, and BeginUpdate resets them without writing. Records from PushInput queue first-in
 * first-out for TakeInjected, and NoteInput tracks modifier, button and pointer state.
 */
#include "console/console.h"

#include <cstring>

#include "foundation/messages.h"

namespace talvine {

TConsole::TConsole(const TCodePage& codepage) : codepage(codepage) {
  for (int i = 0; i < kScreenCount; ++i) screens[i] = std::make_unique<TConsoleScreen>(*this, i);
}

TConsole::~TConsole() = default;

TConsoleScreen& TConsole::Screen(int index) {
  // An out-of-range index raises instead of returning.
  if (index < 0 || index >= kScreenCount) RaiseError("TConsole::Screen. Bad screen index %d.", index);
  return *screens[index];
}

int TConsole::ActiveScreen() {
  TLockGuard guard(lock);
  return active;
}

void TConsole::SetNewScreenSize(int columns, int rows) {
  TLockGuard guard(lock);
  // Only records the size that later AllocScreen calls use; screens already in use keep their
  // size.
  new_width = columns;
  new_height = rows;
}

void TConsole::ResizeScreens(int columns, int rows) {
  TLockGuard guard(lock);
  new_width = columns;
  new_height = rows;
  for (auto& screen : screens)
    if (screen && screen->InUse()) screen->Resize(columns, ScreenRows(*screen, rows));
  // The whole active screen is rewritten, since the rows it last wrote no longer match the new
  // size.
  if (active >= 0 && screens[active]->InUse()) WriteComposed(active, true);
}

int TConsole::OwnTaskbarRow(TConsoleScreen& screen) {
  const bool host_screen = screen.TaskbarRow();  // before the leaf lock
  std::lock_guard<std::mutex> guard(taskbar_mutex);
  // Only a top or bottom position takes a row of its own. The result is that position, or -1
  // otherwise.
  const bool own_row = host_screen && taskbar.shown && (taskbar.position == tbBottom || taskbar.position == tbTop);
  return own_row ? taskbar.position : -1;
}

int TConsole::ScreenRows(TConsoleScreen& screen, int window_rows) {
  // Example: a shown bottom taskbar on a taskbar screen turns a 25-row window into 24 screen rows.
  // A 1-row window keeps its one row.
  return OwnTaskbarRow(screen) >= 0 && window_rows > 1 ? window_rows - 1 : window_rows;
}

int TConsole::ScreenTop(TConsoleScreen& screen) { return OwnTaskbarRow(screen) == tbTop ? 1 : 0; }

std::pair<int, int> TConsole::NewScreenSize() {
  TLockGuard guard(lock);
  return {new_width, new_height};
}

int TConsole::AllocScreen() {
  TLockGuard guard(lock);
  for (int i = 0; i < kScreenCount; ++i) {
    if (!screens[i]->InUse()) {
      // The first free slot is used, sized to the last pending size. If all slots are in use, it
      // raises below.
      screens[i]->Init(new_width, new_height);
      return i;
    }
  }
  RAISE_MSG(CONSOLE_ERROR_NO_SCREEN);
}

void TConsole::FreeScreen(int index) {
  TLockGuard guard(lock);
  Screen(index).Free();
  // Freeing any screen, even one that is not active, clears `active`, so RedrawActive raises until
  // ActivateScreen is called again.
  active = -1;
}

void TConsole::ActivateScreen(int index) {
  TLockGuard guard(lock);
  if (!Screen(index).InUse()) RAISE_MSG(CONSOLE_ERROR_SCREEN_NOT_USED);
  // Activating the screen that is already active does not redraw it.
  if (index == active) return;
  active = index;
  RedrawActive();
}

namespace {

// Cells have no padding of undefined value: rows compare as bytes.
bool SameCells(const TLine& a, const TLine& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TCell)) == 0;
}

}  // namespace

void TConsole::WriteComposed(int index, bool whole) {
  TConsoleScreen& screen = Screen(index);
  TLockGuard screen_guard(screen.lock);
  TComposedScreen composed = screen.Compose();
  const int rows = static_cast<int>(composed.lines.size());
  if (rows == 0) return;
  const int width = static_cast<int>(composed.lines[0].size());
  int first = 0, last = rows - 1;
  // Rows are compared only for a partial write whose row count is unchanged; otherwise every row
  // is written. Example: if rows 3 and 7 differ, rows 3 to 7 are written, including the unchanged
  // 4 to 6. If none differ, `first` stays -1 and only the cursor is updated.
  if (!whole && screen.shown.size() == composed.lines.size()) {
    first = -1;
    for (int r = 0; r < rows; ++r) {
      if (!SameCells(composed.lines[r], screen.shown[r])) {
        if (first < 0) first = r;
        last = r;
      }
    }
  }
  if (first >= 0) WriteRows(index, first, last, composed.lines.data() + first, width);
  SetCursorShape(composed.cursor_type);
  if (composed.cursor_visible) {
    SetCursor(index, composed.cursor_x, composed.cursor_y);
    ShowCursor();
  } else {
    HideCursor();
  }
  // The previous rows move to `recycled`, and the composed rows become the baseline for the next
  // comparison.
  screen.recycled = std::move(screen.shown);
  screen.shown = std::move(composed.lines);
  Flush();
}

void TConsole::RedrawActive() {
  TLockGuard guard(lock);
  if (active < 0 || !screens[active]->InUse()) RAISE_MSG(CONSOLE_ERROR_ACTIVE_SCREEN_NOT_USED);
  WriteComposed(active, true);
}

void TConsole::RedrawScreen(int index) {
  TLockGuard guard(lock);
  // A screen that is not active is passed over without error, unlike RedrawActive.
  if (index == active && screens[index]->InUse()) WriteComposed(index, true);
}

void TConsole::UpdateScreen(int index) {
  TLockGuard guard(lock);
  // Only the active screen is written, and only its changed rows.
  if (index != active || !Screen(index).InUse()) return;
  WriteComposed(index, false);
}

void TConsole::BeginUpdate(int index) {
  TLockGuard guard(lock);
  TConsoleScreen& screen = Screen(index);
  TLockGuard screen_guard(screen.lock);
  // Sets the baseline to the current contents without writing, so the next UpdateScreen writes
  // only later changes.
  screen.shown = screen.Compose().lines;
}

std::string TConsole::GetSelectionText(int index) { return Screen(index).SelectionText(); }

TConsole::TTaskbar TConsole::Taskbar() {
  std::lock_guard<std::mutex> guard(taskbar_mutex);
  // Returns a copy taken under the mutex.
  return taskbar;
}

void TConsole::SetTaskbarEntries(std::vector<std::string> entries) {
  std::lock_guard<std::mutex> guard(taskbar_mutex);
  taskbar.entries = std::move(entries);
}

void TConsole::SetTaskbarShown(bool shown) {
  std::lock_guard<std::mutex> guard(taskbar_mutex);
  taskbar.shown = shown;
}

void TConsole::SetTaskbarPosition(int position) {
  std::lock_guard<std::mutex> guard(taskbar_mutex);
  taskbar.position = position;
}

void TConsole::PushInput(const TInputRecord& record) {
  std::lock_guard<std::mutex> guard(input_mutex);
  injected.push_back(record);
}

bool TConsole::TakeInjected(TInputRecord& record) {
  std::lock_guard<std::mutex> guard(input_mutex);
  if (injected.empty()) return false;
  record = injected.front();
  injected.pop_front();
  return true;
}

bool TConsole::HasInjected() {
  std::lock_guard<std::mutex> guard(input_mutex);
  return !injected.empty();
}

void TConsole::NoteInput(const TInputRecord& record) {
  if (record.event_type == KEY_EVENT) {
    // Only the Alt, Ctrl and Shift bits are kept.
    modifier_state = record.event.key.control_key_state & (kAltPressed | kCtrlPressed | SHIFT_PRESSED);
  } else if (record.event_type == MOUSE_EVENT) {
    const TMouseEventRecord& m = record.event.mouse;
    // Wheel events leave the button state as it was, but the pointer position is always updated.
    if (!(m.event_flags & MOUSE_WHEELED)) {
      left_down = m.button_state & FROM_LEFT_1ST_BUTTON_PRESSED;
      right_down = m.button_state & RIGHTMOST_BUTTON_PRESSED;
    }
    mouse_x = m.x;
    mouse_y = m.y;
  }
}

}  // namespace talvine
