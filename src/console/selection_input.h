// What a session does with the mouse and the scroll-back view keys on its
// screen: drag and double-click selection with copy to the clipboard, paste
// with the right button, the wheel and the Scroll Lock key (Shift+F12 on a
// terminal, which delivers no Scroll Lock) for the scroll-back view.
#pragma once

#include <string>

#include "console/console.h"
#include "platform/input_record.h"

namespace talvine {

// Puts the screen's selected text on the clipboard; unless `keep`, clears
// the selection and redraws. Returns the text copied (empty: nothing).
std::string CopySelection(TConsole& console, int screen, bool keep);

class TMouseSelection {
 public:
  enum TAction { kNone, kPaste, kViewEntered, kViewLeft, kViewMoved };
  // One mouse record on `screen`. `keep_selection`: a host session's
  // KEEP_SELECTION (the double-click copy leaves the word highlighted).
  TAction HandleMouse(TConsole& console, int screen, const TMouseEventRecord& mouse, bool keep_selection);
  bool Dragging() const { return dragging; }

  // Milliseconds the double-clicked word stays highlighted before the copy.
  int copy_delay_ms = 100;

 private:
  bool dragging = false;
};

enum TViewKeyResult { kViewNotMine, kViewConsumed, kViewOn, kViewOff };
// Scroll Lock toggles the view; while it is on every key is the view's.
// The session holds its output lock from kViewOn until kViewOff.
TViewKeyResult HandleScrollbackKey(TConsole& console, int screen, const TInputRecord& record);

}  // namespace talvine
