// A screen of its own with the connect prompt: it runs one host session
// after another in that screen (the STD console style).
#pragma once

#include <memory>
#include <mutex>

#include "session/session.h"

namespace talvine {

class TConnectSession : public TSimpleSession {
 public:
  TConnectSession(TConsole& console, int screenIndex);
  ~TConnectSession() override;

  int Run() override;
  bool HandleInput(TInputRecord& event) override;
  std::string Name() override;
  void GetStatistics(TSessionStatistics& record) override;
  void RequestEnd() override;

 private:
  std::shared_ptr<TSession> Inner();
  // Runs one host session in this screen until its thread ends.
  void RunHost(const std::string& text);

  std::mutex inner_mutex;
  std::shared_ptr<TSession> inner;
};

}  // namespace talvine
