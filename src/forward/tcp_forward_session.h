// The "TCP forwarding" screen: the forwarding log, redrawn once a second
// until Esc or Alt+F closes it.
#pragma once

#include "foundation/threads.h"
#include "session/simple_session.h"

namespace talvine {

class TTCPForwardSession : public TSimpleSession {
 public:
  static constexpr int kForwardKind = 2;

  TTCPForwardSession(TConsole& console, int screenIndex) : TSimpleSession(console, screenIndex) {}

  int Run() override;
  bool HandleInput(TInputRecord& event) override;
  std::string Name() override { return "TCP forwarding"; }
  int Kind() override { return kForwardKind; }
  void RequestEnd() override;

 private:
  void Draw();

  TEvent closeEvent;
};

}  // namespace talvine
