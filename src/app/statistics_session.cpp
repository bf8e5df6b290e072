/*
 * Runs the statistics view as a session on its own screen. Run's loop calls Draw, which asks the
 * registry's CollectStatistics for every other session's line, then waits up to a second on
 * close_event before drawing again. Every way out fires close_event so the loop returns 0: a jump,
 * Escape, Alt+S, Deactivate or RequestEnd. highlighted is atomic because Draw reads it inside
 * Run's loop while Activate can replace it.
 */
#include "app/statistics_session.h"

#include "app/session_registry.h"
#include "app/statistics_table.h"
#include "config/host_config.h"
#include "console/screen_options.h"

namespace talvine {

namespace {

constexpr int kViewScrollback = 128;  // a redraw a second must not pile up history
// Attributes handed to SetAttribute: rows alternate between kOddRows and kEvenRows by number, and
// kHighIntensity is ORed onto the highlighted session's rows.
constexpr uint16_t kOddRows = 135, kEvenRows = 7, kHighIntensity = 8;

}  // namespace

int TStatisticsSession::Run() {
  return RunGuarded([this]() -> int {
    // The view takes its options from a default-constructed THostConfig, with only the scrollback
    // size changed.
    TScreenOptions options = ScreenOptionsFrom(THostConfig());
    options.max_scroll_size = kViewScrollback;
    console.Screen(screen).SetHostOptions(&options);
    for (;;) {
      CheckQuit();
      Draw();
      // The wait doubles as the redraw timer: a negative result (nothing fired within 1000) loops
      // to the next Draw, and a fired close_event ends the session with 0.
      if (close_event.Wait(1000) >= 0) return 0;
    }
  });
}

void TStatisticsSession::Draw() {
  // The lines are collected before the console and screen locks are taken, so those locks cover
  // only the drawing.
  const std::vector<TStatisticsLine> lines = registry.CollectStatistics(this, highlighted.load());
  {
    TLockGuard console_guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    TLockGuard screen_guard(s.lock);
    // Leaves any scrollback view, so the table is written at the top of the live screen.
    s.SetScrollbackView(false);
    s.ResetAttributes();
    s.SetAttribute(kEvenRows);
    s.GotoXY(0, 0);
    s.EraseToEndOfScreen();
    s.SetReverse();
    s.WriteText(StatisticsHeader());
    s.ClearReverse();
    for (const TStatisticsLine& line : lines) {
      uint16_t attribute = line.number % 2 ? kOddRows : kEvenRows;
      if (line.highlighted) attribute |= kHighIntensity;
      s.SetAttribute(attribute);
      s.WriteText(StatisticsRows(line.number, line.record));
    }
    s.SetAttribute(kEvenRows);
  }
  Refresh();
}

bool TStatisticsSession::Activate() {
  highlighted = registry.Current();
  return true;
}

bool TStatisticsSession::Deactivate() {
  close_event.Fire();
  // The return-to-prompt flag is parked here while the view is up, and ReturnFromView hands it
  // back on Escape or Alt+S.
  saved_return_to_prompt = registry.TakeReturnToPrompt();
  return true;
}

void TStatisticsSession::Jump(int position, bool clearReturn) {
  // With no session at that position other than the view itself, the key does nothing and the view
  // stays open.
  if (!registry.MakeCurrentFromView(position, this)) return;
  if (clearReturn) registry.TakeReturnToPrompt();
  close_event.Fire();
}

bool TStatisticsSession::HandleInput(TInputRecord& event) {
  if (TSimpleSession::HandleInput(event)) return true;
  DropPaste(event);
  // Key releases and other records are swallowed too: HandleInput returns true for every record.
  if (event.event_type != KEY_EVENT || !event.event.key.key_down) return true;
  const TKeyEventRecord& key = event.event.key;
  const uint16_t vk = key.virtual_key_code;
  const bool any_alt = key.control_key_state & kAltPressed;
  if (any_alt && vk >= '1' && vk <= '9') {
    // Alt+1 gives position 0, while Alt+F3 below gives position 2. Only digit jumps also drop a
    // pending return to the prompt.
    Jump(vk - '1', true);
  } else if (any_alt && vk >= VK_F1 && vk < VK_F1 + 12) {
    Jump(vk - VK_F1, false);
  } else if ((vk == VK_ESCAPE && !any_alt) || (vk == 'S' && AltPressed(key))) {
    registry.ReturnFromView(saved_return_to_prompt);
    close_event.Fire();
  }
  // Everything else, Alt+T included, is the view's and does nothing.
  return true;
}

void TStatisticsSession::RequestEnd() {
  TSimpleSession::RequestEnd();
  // Fires close_event so that Run's wait returns at once instead of after up to a second.
  close_event.Fire();
}

}  // namespace talvine
