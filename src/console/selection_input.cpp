/*
 * Turns mouse records and scroll-back keys into selection changes, clipboard copies and view
 * movement. HandleMouse first maps a record to selection coordinates, then tests the wheel, a
 * double click, motion and button changes in that order. CopySelection is the shared last step of
 * a double click and of a drag. Across records only dragging is kept: a left press sets it, and
 * its release or a double click clears it.
 */
#include "console/selection_input.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clipboard.h"

namespace talvine {

namespace {

// Mouse cell to selection coordinates: clamped to the screen, y counted
// from the view offset.
void SelectionPoint(TConsoleScreen& screen, const TMouseEventRecord& m, int& x, int& y) {
  auto [width, height] = screen.GetSize();
  x = std::clamp<int>(m.x, 0, std::max(width - 1, 0));
  // Rows count down from the view offset, matching SelectionRow: with offset 0, mouse row 3 gives
  // -3 (live row 3); with offset 10, mouse row 3 gives 7 (a history line).
  y = screen.ViewOffset() - std::clamp<int>(m.y, 0, std::max(height - 1, 0));
}

}  // namespace

std::string CopySelection(TConsole& console, int screen, bool keep) {
  std::string text = console.GetSelectionText(screen);
  // An empty selection leaves the clipboard alone, but the selection is still cleared and redrawn
  // unless kept.
  if (!text.empty()) SetClipboardText(text);
  if (!keep) {
    console.Screen(screen).ClearSelection();
    console.RedrawScreen(screen);
  }
  return text;
}

TMouseSelection::TAction TMouseSelection::HandleMouse(TConsole& console, int index, const TMouseEventRecord& m,
                                                      bool keep_selection) {
  TConsoleScreen& screen = console.Screen(index);
  int x, y;
  SelectionPoint(screen, m, x, y);

  if (m.event_flags & MOUSE_WHEELED) {
    // The wheel delta is the signed high word of button_state; a positive delta scrolls back into
    // history.
    const bool back = static_cast<int16_t>(m.button_state >> 16) > 0;
    const bool was_on = screen.ScrollbackView();
    if (!was_on) {
      if (!back) return kNone;  // already at the newest line
      screen.SetScrollbackView(true);
    }
    // Each wheel record moves the view three lines.
    for (int i = 0; i < 3; ++i) screen.ScrollView(back ? sdLineBack : sdLineForward);
    // Scrolling forward to offset 0 leaves the view and redraws the live screen.
    if (!back && screen.ViewOffset() == 0) {
      screen.SetScrollbackView(false);
      console.RedrawScreen(index);
      return kViewLeft;
    }
    return was_on ? kViewMoved : kViewEntered;
  }
  if (m.event_flags & DOUBLE_CLICK) {
    if (!(m.button_state & FROM_LEFT_1ST_BUTTON_PRESSED)) return kNone;
    dragging = false;
    screen.SelectWord(x, y);
    // The word is drawn first, so it shows highlighted for copy_delay_ms before the copy.
    console.UpdateScreen(index);
    if (copy_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(copy_delay_ms));
    CopySelection(console, index, keep_selection);
    return kNone;
  }
  if (m.event_flags & MOUSE_MOVED) {
    int x1, y1, x2, y2;
    screen.GetSelection(x1, y1, x2, y2);
    // Only a changed end point updates, so motion within one cell redraws nothing.
    if (dragging && (x != x2 || y != y2)) {
      screen.SetSelectionEnd(x, y);
      console.UpdateScreen(index);
    }
    return kNone;
  }
  const bool left = m.button_state & FROM_LEFT_1ST_BUTTON_PRESSED;
  if (left && !dragging) {
    dragging = true;
    screen.SetSelection(x, y, x, y);
    console.UpdateScreen(index);
    return kNone;
  }
  if (!left && dragging) {
    dragging = false;
    // The end of a drag always removes the selection after the copy.
    CopySelection(console, index, false);
    return kNone;
  }
  // This is reached only when the left button neither starts nor ends a drag.
  if (m.button_state & RIGHTMOST_BUTTON_PRESSED) return kPaste;
  return kNone;
}

TViewKeyResult HandleScrollbackKey(TConsole& console, int index, const TInputRecord& record) {
  if (record.event_type != KEY_EVENT || !record.event.key.key_down) return kViewNotMine;
  TConsoleScreen& screen = console.Screen(index);
  const uint16_t vk = record.event.key.virtual_key_code;
  if (vk == VK_SCROLL) {
    const bool on = !screen.ScrollbackView();
    screen.SetScrollbackView(on);
    console.RedrawScreen(index);
    return on ? kViewOn : kViewOff;
  }
  // Outside the view only Scroll Lock is handled, and other keys go to the session.
  if (!screen.ScrollbackView()) return kViewNotMine;
  switch (vk) {
    case VK_PRIOR: screen.ScrollView(sdPageBack); break;
    case VK_NEXT: screen.ScrollView(sdPageForward); break;
    case VK_HOME: screen.ScrollView(sdOldest); break;
    case VK_END: screen.ScrollView(sdNewest); break;
    case VK_UP: screen.ScrollView(sdLineBack); break;
    case VK_DOWN: screen.ScrollView(sdLineForward); break;
  }
  // Any other key is still consumed while the view is on, even though it moves nothing.
  return kViewConsumed;
}

}  // namespace talvine
