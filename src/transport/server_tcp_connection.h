// A listening socket for port forwarding: every accepted peer becomes a
// connected TTCPConnection.
#pragma once

#include <netinet/in.h>

#include <memory>

#include "transport/base_tcp_connection.h"

namespace talvine {

class TTCPConnection;

class TServerTCPConnection : public TBaseTCPConnection {
 public:
  using TBaseTCPConnection::TBaseTCPConnection;

  bool WaitForData(int64_t) override { return false; }
  int GetBuffer(void*, int, bool) override { return 0; }
  void PutBuffer(const void*, int, bool) override {}
  void Connect() override {}
  void QueueData(const void*, int) override {}

  // Waits for the next peer; raises TCP_ACCEPT, also when the socket is
  // closed from another thread meanwhile. The caller owns the result,
  // which shares this server's host options and screen.
  std::unique_ptr<TTCPConnection> Accept();

  // The last accepted peer (zero before the first and after a failure).
  sockaddr_in peerAddress{};
};

}  // namespace talvine
