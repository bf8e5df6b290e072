// The process's console: 32 virtual screens addressed by index, one of them
// shown (the active screen). Writers change a screen and ask for an update;
// only the active screen reaches the terminal, and only its changed band of
// rows. The output and input themselves belong to the concrete console.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console_screen.h"
#include "console/console_types.h"
#include "foundation/threads.h"
#include "platform/codepage.h"
#include "platform/input_record.h"

namespace talvine {

class TConsole {
 public:
  static constexpr int kScreenCount = 32;

  // `codepage`: the character set of bytes written into cells.
  explicit TConsole(const TCodePage& codepage = TCodePage::FromEnvironment());
  virtual ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // Output of composed rows first..last (lines[0] is row `first`).
  virtual void WriteRows(int screen, int first, int last, const TLine* lines, int width) = 0;
  virtual void SetCursor(int screen, int x, int y) = 0;
  virtual void HideCursor() {}
  virtual void ShowCursor() {}

  virtual int AllocScreen();
  virtual void FreeScreen(int index);
  virtual void ActivateScreen(int index);
  // (columns, rows) of the window; (-1, -1) when unknown.
  virtual std::pair<int, int> GetWindowSize() = 0;
  virtual void RedrawActive();
  virtual void UpdateScreen(int index);
  // A terminal's contents cannot be read back: the screen stays blank.
  virtual void LoadFromConsole(int /*index*/) {}
  // Readable when ReadInput has something to return.
  virtual int GetInputHandle() = 0;
  // One input record and its key code (10000: nothing for a key handler).
  virtual int ReadInput(TInputRecord& record) = 0;
  virtual void PushInput(const TInputRecord& record);
  virtual void Resize(int columns, int rows) = 0;

  // What a terminal adds: the end of one update (its output leaves in one
  // write), the bell, the title, the cursor shape, pasted text.
  virtual void Flush() {}
  virtual void Bell() {}
  virtual void SetTitle(const std::string& /*title*/) {}
  virtual void SetCursorType(int /*type*/) {}
  // Within an update: the cursor shape of the screen shown (its host's
  // CURSOR_TYPE), sent with the update.
  virtual void SetCursorShape(int /*type*/) {}
  // The text of the oldest kPasteEvent record read.
  virtual std::string TakePastedText() { return {}; }
  // The same text in UTF-8 (for a host that speaks it).
  virtual std::string TakePastedUtf8() { return {}; }

  void BeginUpdate(int index);
  std::string GetSelectionText(int index);
  // Composes and writes the whole screen when it is the active one (the
  // scroll-back view moved).
  void RedrawScreen(int index);

  TConsoleScreen& Screen(int index);
  int ActiveScreen();
  const TCodePage& CodePage() const { return codepage; }
  // Size given to screens allocated from now on.
  void SetNewScreenSize(int columns, int rows);
  std::pair<int, int> NewScreenSize();
  // The window changed size: every screen in use and every screen to come
  // takes the new size, keeping what it shows; the active one is redrawn.
  void ResizeScreens(int columns, int rows);
  // The rows of `screen` in a window of `window_rows`: a host's screen
  // leaves a taskbar at the bottom or top its own row.
  int ScreenRows(TConsoleScreen& screen, int window_rows);
  // The window row where `screen`'s first row is drawn: 1 below a taskbar
  // of its own at the top, else 0.
  int ScreenTop(TConsoleScreen& screen);

  struct TTaskbar {
    bool shown = false;
    int position = tbBottom;
    std::vector<std::string> entries;
  };
  TTaskbar Taskbar();
  void SetTaskbarEntries(std::vector<std::string> entries);
  void SetTaskbarShown(bool shown);
  void SetTaskbarPosition(int position);

  // Modifier and mouse state of the last records read.
  uint32_t ModifierState() const { return modifier_state; }
  bool LeftButtonDown() const { return left_down; }
  bool RightButtonDown() const { return right_down; }
  std::pair<int, int> MousePosition() const { return {mouse_x, mouse_y}; }

  // The console lock: screen list, active screen, output.
  TCriticalSection lock;

 protected:
  // Injected records, oldest first; true when one was taken.
  bool TakeInjected(TInputRecord& record);
  bool HasInjected();
  // Stores the modifier or mouse state of a record read from the terminal.
  void NoteInput(const TInputRecord& record);

 private:
  void WriteComposed(int index, bool whole);
  // The position of a taskbar that has a row of its own beside `screen`,
  // or -1 when it has none (not shown, at a side, or not a host's screen).
  int OwnTaskbarRow(TConsoleScreen& screen);

  const TCodePage& codepage;
  std::array<std::unique_ptr<TConsoleScreen>, kScreenCount> screens;
  int active = -1;
  int new_width = 80, new_height = 25;
  std::mutex taskbar_mutex;  // a leaf lock: composing reads it under a screen lock
  TTaskbar taskbar;
  std::mutex input_mutex;
  std::deque<TInputRecord> injected;
  uint32_t modifier_state = 0;
  bool left_down = false, right_down = false;
  int mouse_x = 0, mouse_y = 0;
};

}  // namespace talvine
