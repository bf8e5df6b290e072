// Screens that follow the terminal window's size: a change of size is
// applied once the window has stayed still for a moment, so that a window
// being dragged costs one redraw and one message to each host, not one per
// signal.
#pragma once

#include <cstdint>
#include <utility>

#include "console/console.h"

namespace talvine {

class TSimpleSession;

class TWindowFollower {
 public:
  static constexpr int kSettleMs = 100;

  explicit TWindowFollower(TConsole& console) : console(console) {}
  // Which sizes follow the window (a configured size of -1).
  void Follow(bool columns, bool rows);
  bool Following() const { return follow_columns || follow_rows; }
  // The window changed size.
  void Changed();
  // How long the main loop may wait before Apply is due; -1: no limit.
  int WaitMs() const;
  // When the window has settled: the screens take its size and each
  // session hears of it.
  template <typename Sessions>
  void ApplyIfDue(const Sessions& sessions) {
    const auto size = TakeDueSize();
    if (size.first > 0)
      for (const auto& s : sessions) Tell(*s, size);
  }
  // The taskbar was shown or hidden: the hosts' screens gain or lose its
  // row, and their hosts hear of it.
  template <typename Sessions>
  void TaskbarChanged(const Sessions& sessions) {
    const auto size = console.NewScreenSize();
    console.ResizeScreens(size.first, size.second);
    for (const auto& s : sessions) Tell(*s, size);
  }
  // A session opened after a change starts with the window's size.
  void Introduce(TSimpleSession& session) const {
    if (applied.first > 0) Tell(session, applied);
  }

 private:
  std::pair<int, int> TakeDueSize();
  static void Tell(TSimpleSession& session, std::pair<int, int> size);

  TConsole& console;
  bool follow_columns = false, follow_rows = false;
  int64_t due_ms = -1;
  std::pair<int, int> applied{0, 0};
};

}  // namespace talvine
