// One forwarded stream: a login of its own to the section's host, a
// direct-tcpip channel to the target, and the bytes relayed both ways.
// An end from either side is passed on as an end (channel EOF, TCP
// half-close); what either side sent before it is delivered first.
#pragma once

#include <memory>
#include <mutex>

#include "forward/tcp_forward_thread.h"
#include "transport/connection.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TForwardedStream;

class TTCPForwardClientThread : public TTCPForwardThread {
 public:
  // Bytes of the local client that may wait for the server before the
  // relay stops taking more from the client.
  static constexpr size_t kSendQueueLimit = 1024 * 1024;

  TTCPForwardClientThread(THostConfig* host, int screenIndex, std::unique_ptr<TTCPConnection> local);
  ~TTCPForwardClientThread() override;

  int Run() override;
  // Ends the stream at once (program exit); nothing is logged here.
  void Stop() override;

 private:
  void Forward();
  void Relay(TTCPConnection& remote, TForwardedStream& stream);

  std::mutex mutex;  // the connections against Stop
  std::unique_ptr<TTCPConnection> local;
  std::unique_ptr<TConnection> remote;
};

}  // namespace talvine
