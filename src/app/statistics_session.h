// Alt+S: a table of every other session (host, protocol, terminal type,
// recode tables, connection time, traffic), redrawn once a second, from
// which the user jumps to a session by number or goes back.
#pragma once

#include <atomic>
#include <string>

#include "foundation/threads.h"
#include "session/simple_session.h"

namespace talvine {

class TSessionRegistry;

class TStatisticsSession : public TSimpleSession {
 public:
  static constexpr int kStatisticsKind = 1;

  // `highlighted`: the session that was current, drawn in high intensity.
  TStatisticsSession(TConsole& console, int screenIndex, TSessionRegistry& registry, TSimpleSession* highlighted)
      : TSimpleSession(console, screenIndex), registry(registry), highlighted(highlighted) {}

  int Run() override;
  bool HandleInput(TInputRecord& event) override;
  std::string Name() override { return "Statistics"; }
  int Kind() override { return kStatisticsKind; }
  bool Activate() override;
  bool Deactivate() override;
  void RequestEnd() override;

 private:
  void Draw();
  // Alt+1..9 and Alt+F1..F12: the chosen session stays current once the
  // view has closed.
  void Jump(int position, bool clearReturn);

  TSessionRegistry& registry;
  std::atomic<TSimpleSession*> highlighted;
  bool saved_return_to_prompt = false;  // main thread
  TEvent close_event;
};

}  // namespace talvine
