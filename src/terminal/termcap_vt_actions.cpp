// What a terminal described with ecma does as ECMA-48 and the DEC VT100
// family define it, where the classic termcap actions fall short: counts
// of 0 mean 1, cursor up and down stop at the margins, the reverse index
// moves the cursor and scrolls only at the top margin, the private modes
// for column switching, origin and autowrap take effect, tab stops can be
// set and cleared, and format effectors inside a control sequence act
// without breaking it.
#include "console/console.h"
#include "terminal/termcap_emulator.h"

#include <algorithm>
#include <vector>

namespace talvine {

void TTermcapEmulator::Address(int row, int column, TConsoleScreen& target) const {
  if (!origin_mode) {
    target.GotoXY(column, row);
    return;
  }
  const auto [top, bottom] = target.ScrollRegion();
  target.GotoXY(column, std::clamp(top + row, top, bottom));
}

void TTermcapEmulator::MoveWithinMargins(int rows, TConsoleScreen& target) const {
  const auto [top, bottom] = target.ScrollRegion();
  const int height = target.GetSize().second;
  const int y = target.CursorY();
  // Outside the region the screen's edge is the limit.
  const int first = y >= top ? top : 0, last = y <= bottom ? bottom : height - 1;
  target.GotoXY(target.CursorX(), std::clamp(y + rows, first, last));
}

void TTermcapEmulator::ReverseIndex(TConsoleScreen& target) const {
  const int y = target.CursorY();
  if (y == target.ScrollRegion().first)
    target.InsertLines(1);  // at the top margin: the region scrolls down
  else if (y > 0)
    target.GotoXY(target.CursorX(), y - 1);
}

void TTermcapEmulator::Align(TConsoleScreen& target) const {
  const auto [width, height] = target.GetSize();
  target.SetScrollRegion(0, height - 1);
  for (int y = 0; y < height; ++y) {
    target.GotoXY(0, y);
    for (int x = 0; x < width; ++x) target.PutChar('E');
  }
  target.GotoXY(0, 0);
}

void TTermcapEmulator::SetPrivateMode(int mode, bool on, TConsoleScreen& target) {
  switch (mode) {
    case 3:
      // Column switching: the screen keeps its size, but is cleared, and
      // the region and the cursor start over as the terminal's would.
      target.SetScrollRegion(0, target.GetSize().second - 1);
      target.GotoXY(0, 0);
      target.EraseToEndOfScreen();
      break;
    case 6:
      origin_mode = on;
      Address(0, 0, target);
      break;
    case 7: target.SetAutoWrap(on); break;
    case 47: target.SetAlternateScreen(on); break;
    case 25: target.SetHostCursorVisible(on); break;
    case 2004: bracketed_paste = on; break;
    case 1047:
      // The alternate screen is cleared as it is left.
      if (!on && target.AlternateScreen()) target.EraseScreen();
      target.SetAlternateScreen(on);
      break;
    case 1049:
      // With the cursor saved before and restored after, and the
      // alternate screen cleared as it is entered.
      if (on == target.AlternateScreen()) break;
      if (on) {
        target.PushCursor();
        target.SetAlternateScreen(true);
        target.EraseScreen();
      } else {
        target.SetAlternateScreen(false);
        target.PopCursor();
      }
      break;
  }
}

void TTermcapEmulator::SetTabStop(int column, bool on, TConsoleScreen& target) {
  const int width = target.GetSize().first;
  if (tab_stops.size() != size_t(width)) {
    tab_stops.assign(width, false);
    for (int x = 8; x < width; x += 8) tab_stops[x] = true;
  }
  if (column >= 0 && column < width) tab_stops[column] = on;
}

// 0: the stop at the cursor; 3: every stop. Other values change nothing.
void TTermcapEmulator::ClearTabStops(int how, TConsoleScreen& target) {
  if (how == 0) {
    SetTabStop(target.CursorX(), false, target);
  } else if (how == 3) {
    SetTabStop(0, false, target);
    tab_stops.assign(tab_stops.size(), false);
  }
}

// To the next stop, or the last column when none follows.
void TTermcapEmulator::NextTabStop(TConsoleScreen& target) {
  const int width = target.GetSize().first;
  if (tab_stops.size() != size_t(width)) {
    // The window changed size since: the stops start over.
    tab_stops.clear();
    target.PutChar(9);
    return;
  }
  int x = target.CursorX() + 1;
  while (x < width - 1 && !tab_stops[x]) ++x;
  target.GotoX(std::min(x, width - 1));
}

// A VT100 carries out the format effectors (BS, HT, LF, VT, FF, CR) that
// arrive inside a control sequence, at once, and goes on with the sequence.
TSequenceResult TTermcapEmulator::PerformWithControls(const uint8_t* data, size_t length, size_t& covered,
                                                      TConsoleScreen& target) {
  if (length < 2 || data[1] != '[') return TSequenceResult::NoMatch;
  std::vector<uint8_t> sequence = {27, '['}, controls;
  for (size_t i = 2; i < length && i < kMaxPendingInput; ++i) {
    const uint8_t b = data[i];
    if (b >= 0x08 && b <= 0x0D) {
      controls.push_back(b);
      continue;
    }
    sequence.push_back(b);
    if (b >= 0x40 && b <= 0x7E) {
      if (controls.empty()) return TSequenceResult::NoMatch;
      for (uint8_t control : controls) PutPlain(control, target);
      ProcessBuffer(sequence.data(), sequence.size(), target);
      // Complete as it is: nothing of it waits for more input.
      pending.clear();
      covered = i + 1;
      return TSequenceResult::Match;
    }
    if (b < 0x20 || b > 0x3F) return TSequenceResult::NoMatch;  // no parameter, no intermediate
  }
  return length < kMaxPendingInput ? TSequenceResult::Incomplete : TSequenceResult::NoMatch;
}

}  // namespace talvine
