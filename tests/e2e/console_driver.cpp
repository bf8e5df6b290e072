// A small program that drives the terminal console the way the sessions
// manager will: two session screens with a taskbar, Alt+N switches between
// them, typed characters appear on the current screen, the mouse selects
// and copies, "q" ends. The end-to-end test runs it in tmux.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "console/screen_print.h"
#include "console/selection_input.h"
#include "console/text_console.h"
#include "foundation/catalogue.h"
#include "platform/clipboard.h"
#include "platform/terminal.h"

using namespace talvine;

namespace {

// Prints a title, a coloured line and a line in the reset attributes. Each ends in CR LF, so the
// next line starts at column 0 one row down.
void Fill(TConsole& console, int index, const char* title) {
  TConsoleScreen& s = console.Screen(index);
  s.SetAutoWrap(true);
  s.SetAttribute(0x0C);  // light red
  ScreenPrintf(console, index, "%s\r\n", title);
  s.SetAttribute(0x1E);  // yellow on blue
  ScreenPrintf(console, index, "Coloured line\r\n");
  s.ResetAttributes();
  ScreenPrintf(console, index, "Selectable words here\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  LoadCatalogue("TAEng.lng");
  if (!HaveTerminal()) {
    std::printf("console_driver: needs a terminal\n");
    return 1;
  }
  // An optional first argument names a file that receives the process id, so a test can send the
  // program a signal.
  if (argc > 1) std::ofstream(argv[1]) << getpid() << "\n";

  TTextConsole console;
  auto [columns, rows] = console.GetWindowSize();
  // A window under 20 columns or 8 rows is drawn as 80 by 24, so the printed lines, the copy
  // report on row 5 and the taskbar still fit.
  if (columns < 20 || rows < 8) columns = 80, rows = 24;
  console.SetNewScreenSize(columns, rows);
  // The main screen comes first and is never shown, because the taskbar never appears on the main
  // screen.
  console.AllocScreen();  // the main screen
  const int screens[2] = {console.AllocScreen(), console.AllocScreen()};
  Fill(console, screens[0], "Screen ONE");
  Fill(console, screens[1], "Screen TWO");
  int current = 0;
  // The entry of the current screen gets the first marker byte. Call this after `current` changes
  // and before ActivateScreen, so the redraw shows the new entries.
  auto taskbar = [&] {
    console.SetTaskbarEntries({current == 0 ? "\xfe one " : "\xb2 one ", current == 1 ? "\xfe two " : "\xb2 two "});
  };
  taskbar();
  console.SetTaskbarShown(true);
  console.ActivateScreen(screens[current]);
  console.SetTitle("Talvine driver");
  console.Begin();

  TMouseSelection mouse[2];
  for (;;) {
    pollfd p{console.GetInputHandle(), POLLIN, 0};
    // The wait has no timeout. A failed poll, such as one cut short by a signal, is simply
    // retried.
    if (poll(&p, 1, -1) < 0) continue;
    TInputRecord r;
    const int code = console.ReadInput(r);
    const int index = screens[current];
    TConsoleScreen& screen = console.Screen(index);
    if (r.event_type == KEY_EVENT) {
      const TKeyEventRecord& k = r.event.key;
      if (k.virtual_key_code == 'N' && (k.control_key_state & kAltPressed)) {
        // Toggles between 0 and 1.
        current = 1 - current;
        taskbar();
        console.ActivateScreen(screens[current]);
        continue;
      }
      // `q` ends the loop before the scrollback keys or the screen see it.
      if (code == 'q') break;
      // Any other result means the scrollback view used the key.
      if (HandleScrollbackKey(console, index, r) != kViewNotMine) continue;
      if (code > 0 && code < 256) {
        // Codes 1 to 255 go in as one byte under the console lock. BeginUpdate and UpdateScreen
        // around PutChar keep the write to the changed rows only.
        TLockGuard guard(console.lock);
        console.BeginUpdate(index);
        screen.PutChar(static_cast<uint8_t>(code));
        console.UpdateScreen(index);
      }
    } else if (r.event_type == MOUSE_EVENT) {
      // A finished selection shows only as a clipboard change, reported on row 5.
      const std::string before = ClipboardText();
      mouse[current].HandleMouse(console, index, r.event.mouse, false);
      const std::string after = ClipboardText();
      if (after != before) {
        TLockGuard guard(console.lock);
        console.BeginUpdate(index);
        screen.GotoXY(0, 5);
        ScreenPrintf(console, index, "Copied: [%s]", after.c_str());
        console.UpdateScreen(index);
      }
    }
  }
  // The end-to-end test checks that the terminal modes match those from before the start.
  console.SetLineMode();
  return 0;
}
