/*
 * Delays resizes until the window settles. Each Changed call while following sets a deadline
 * kSettleMs from now, and WaitMs reports how much of that time is left. Once the deadline has
 * passed, TakeDueSize clears it and clamps the window size into the screen size. It then resizes
 * the console and its screens, and keeps the result in applied for sessions opened later.
 */
#include "app/window_follower.h"

#include <algorithm>

#include "foundation/clock.h"
#include "session/simple_session.h"

namespace talvine {

void TWindowFollower::Follow(bool columns, bool rows) {
  follow_columns = columns;
  follow_rows = rows;
}

void TWindowFollower::Changed() {
  if (Following()) due_ms = NowMs() + kSettleMs;
}

int TWindowFollower::WaitMs() const {
  if (due_ms < 0) return -1;
  return static_cast<int>(std::max<int64_t>(due_ms - NowMs(), 0));
}

std::pair<int, int> TWindowFollower::TakeDueSize() {
  if (due_ms < 0 || NowMs() < due_ms) return {0, 0};
  due_ms = -1;
  const auto [window_columns, window_rows] = console.GetWindowSize();
  if (window_columns <= 0 || window_rows <= 0) return {0, 0};
  auto [columns, rows] = console.NewScreenSize();
  // The same bounds as at start-up; what does not fit is clipped.
  if (follow_columns) columns = std::clamp(window_columns, 80, 1024);
  if (follow_rows) rows = std::clamp(window_rows, 10, 1024);
  // A size equal to the current screen size yields {0, 0}, so nothing is resized and no session is
  // told.
  if (std::make_pair(columns, rows) == console.NewScreenSize()) return {0, 0};
  console.Resize(columns, rows);
  console.ResizeScreens(columns, rows);
  applied = {columns, rows};
  return applied;
}

void TWindowFollower::Tell(TSimpleSession& session, std::pair<int, int> size) {
  session.WindowResized(size.first, size.second);
}

}  // namespace talvine
