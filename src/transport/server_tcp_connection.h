// A listening socket for port forwarding: every accepted peer becomes a
// connected TTCPConnection. One server may listen on several addresses (a
// name's IPv4 and IPv6 ones) and accepts on whichever a peer comes to.
#pragma once

#include <memory>
#include <vector>

#include "platform/net_address.h"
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
  // Closes every address's socket.
  void CloseSocket() override;

  // Listens on every one of `addresses` (each with its port); raises
  // TCP_BIND_* for the first that cannot be bound, and then listens on none.
  void Listen(const std::vector<TNetAddress>& addresses);

  // Waits for the next peer; raises TCP_ACCEPT, also when the socket is
  // closed from another thread meanwhile. The caller owns the result,
  // which shares this server's host options and screen.
  std::unique_ptr<TTCPConnection> Accept();

  // The last accepted peer (empty before the first and after a failure).
  TNetAddress peerAddress;

 private:
  // Accepts on one of the sockets; -1 with errno set.
  int AcceptOnAny();

  // The addresses after the first, which the base's socket listens on.
  std::vector<std::unique_ptr<TServerTCPConnection>> more_;
};

}  // namespace talvine
