// A connection that owns one TCP socket: closing it, handing it out for a
// caller's own wait, and listening on a port.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/threads.h"
#include "platform/net_address.h"
#include "transport/connection.h"

namespace talvine {

class TBaseTCPConnection : public TConnection {
 public:
  using TConnection::TConnection;
  // Ends the stream politely (drops what the peer still sends) and closes.
  ~TBaseTCPConnection() override;

  int GetSocket() override;
  void Close() override { CloseSocket(); }
  // Safe from any thread: also wakes a thread blocked in accept().
  virtual void CloseSocket();
  void Shutdown() override;
  // Half-close: the peer reads the end of the stream, reading goes on.
  void ShutdownSend();

  // Listens on `port` of `address` (IPv4, network order; 0 = every
  // interface). Raises TCP_BIND_*.
  void Bind(int port, uint32_t address);
  // Listens on `address` (either family, with its port). An IPv6 socket
  // takes IPv6 alone, so "::" and "0.0.0.0" can be bound side by side.
  void Bind(const TNetAddress& address);
  // The port the socket is bound to (the one chosen when Bind got 0).
  int LocalPort() const;

 protected:
  // Takes over an open socket.
  void AdoptSocket(int socket) { socket_.store(socket); }
  int Socket() const { return socket_.load(); }
  bool IsShutDown() const { return shut_down_.load(); }

  // Signalled when a thread waiting on the socket should look again: data
  // was queued for sending, or the socket was shut down or closed.
  TEvent wake;

 private:
  std::atomic<int> socket_{kNoSocket};
  std::atomic<bool> shut_down_{false};
};

}  // namespace talvine
