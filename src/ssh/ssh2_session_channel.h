// One session channel of its own on an SSH2 connection that may already
// carry others: a remote command ("exec") or a subsystem, its output, its
// input, its exit status. Several may be open at once on one login; each
// waits for the server's answers on the caller's thread (never the UI's).
#pragma once

#include <cstddef>
#include <string>

#include "ssh/remote_command.h"

namespace talvine {

class TSSH2Connection;

class TSSH2SessionChannel : public TRemoteCommand {
 public:
  // Opens the channel; raises when the server refuses or the connection
  // has ended. The connection must outlive the channel.
  explicit TSSH2SessionChannel(TSSH2Connection& connection);
  // Closes the channel without waiting; what Close did not wait for is
  // dropped.
  ~TSSH2SessionChannel() override;
  TSSH2SessionChannel(const TSSH2SessionChannel&) = delete;
  TSSH2SessionChannel& operator=(const TSSH2SessionChannel&) = delete;

  // Waits for the server's answer; raises SSH2_REQUEST_REFUSED on a refusal.
  void Exec(const std::string& command);
  void StartSubsystem(const std::string& name);
  // Up to `size` bytes of output; 0 at its end.
  int Read(void* buffer, int size) override;
  // Queues `data` for the remote program; raises when the channel has ended.
  void Write(const void* data, int length) override;
  // Waits while `limit` bytes or more wait to be sent.
  void WaitForQueueBelow(size_t limit) override;
  // The remote program's input ends after what was written.
  void SendEof() override;
  // Closes after what was written and waits for the server: the exit
  // status, -1 when the server reported none.
  int Close() override;
  int ExitStatus() const { return exitStatus; }
  int LocalNumber() const { return localNumber; }

 private:
  TSSH2Connection& connection;
  int localNumber;
  int exitStatus = -1;
  bool closed = false;
};

}  // namespace talvine
