/*
 * Shows the forwarding log on the session's console screen. Run redraws it every second until
 * closeEvent fires, either from an Esc or Alt+F key press in HandleInput or from RequestEnd.
 */
#include "forward/tcp_forward_session.h"

#include <algorithm>

#include "forward/forward_log.h"

namespace talvine {

int TTCPForwardSession::Run() {
  return RunGuarded([this]() -> int {
    for (;;) {
      CheckQuit();
      Draw();
      // A result of 0 or more ends the session. Otherwise, after at most a second, the loop checks
      // for quit and redraws.
      if (closeEvent.Wait(1000) >= 0) return 0;
    }
  });
}

void TTCPForwardSession::Draw() {
  // The console lock is taken before the screen's own lock. UpdateScreen runs after the screen
  // lock is released but while the console lock is still held.
  TLockGuard console_guard(console.lock);
  TConsoleScreen& s = console.Screen(screen);
  // The newest lines that fit show what writing all of them would; the
  // rest would only scroll by.
  const std::vector<std::string> lines = ForwardLogLines(static_cast<size_t>(std::max(1, s.GetSize().second)));
  {
    TLockGuard screen_guard(s.lock);
    s.GotoXY(0, 0);
    s.EraseToEndOfScreen();
    for (const std::string& line : lines) {
      s.WriteText(line);
      s.WriteText("\r\n");
    }
  }
  console.UpdateScreen(screen);
}

bool TTCPForwardSession::HandleInput(TInputRecord& event) {
  if (TSimpleSession::HandleInput(event)) return true;
  DropPaste(event);
  if (event.event_type == KEY_EVENT && event.event.key.key_down) {
    const TKeyEventRecord& key = event.event.key;
    // Esc without Alt, or Alt+F, closes the screen. Every other input is swallowed too, because
    // the method returns true either way.
    if ((key.virtual_key_code == VK_ESCAPE && !(key.control_key_state & kAltPressed)) ||
        (key.virtual_key_code == 'F' && AltPressed(key)))
      closeEvent.Fire();
  }
  return true;
}

void TTCPForwardSession::RequestEnd() {
  TSimpleSession::RequestEnd();
  closeEvent.Fire();
}

}  // namespace talvine
