// A remote command over SSH1: a connection of its own, logged in afresh,
// since an SSH1 connection carries one session only.
#pragma once

#include <memory>
#include <string>

#include "ssh/remote_command.h"

namespace talvine {

class THostConfig;
class TSessionStringReader;
class TSSH1Connection;

class TSSH1Command : public TRemoteCommand {
 public:
  // Connects and logs in; `reader` (may be null) answers the questions.
  TSSH1Command(THostConfig& host, TSessionStringReader* reader);
  ~TSSH1Command() override;
  TSSH1Command(const TSSH1Command&) = delete;
  TSSH1Command& operator=(const TSSH1Command&) = delete;

  void Exec(const std::string& command);
  int Read(void* buffer, int size) override;
  void Write(const void* data, int length) override;
  void WaitForQueueBelow(size_t limit) override;
  void SendEof() override;
  int Close() override;
  // Makes a blocked Read return (another thread).
  void Shutdown();

 private:
  std::unique_ptr<TSSH1Connection> connection;
  int exitStatus = -1;
  bool closed = false;
};

}  // namespace talvine
