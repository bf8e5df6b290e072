// Alt+L: a screen that asks for a password twice, then holds the keyboard
// until the same password is typed again. The sessions behind it keep
// running; only switching away is refused.
#pragma once

#include <string>

#include "session/simple_session.h"

namespace talvine {

class TLockSession : public TSimpleSession {
 public:
  TLockSession(TConsole& console, int screenIndex) : TSimpleSession(console, screenIndex) {}

  int Run() override;
  std::string Name() override;
  // Nobody leaves the lock screen but by the password.
  bool Deactivate() override { return false; }

 private:
  int Lock();
};

}  // namespace talvine
