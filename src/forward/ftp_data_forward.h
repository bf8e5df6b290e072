// One FTP data stream: a listener on the loopback (of the control client's
// family) that the client is sent to, and the connection to the server's
// passive port; bytes are relayed both ways until both ends have finished,
// however long that takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "config/host_config.h"
#include "foundation/threads.h"
#include "platform/net_address.h"
#include "transport/server_tcp_connection.h"
#include "transport/tcp_connection.h"

namespace talvine {

// Waits until one of the sockets can be read (kNoSocket: not watched);
// tells which in `ready`. Raises `failure` when the wait fails.
void WaitForEitherSocket(const int sockets[2], bool ready[2], const char* failure);
// Passes the end of the stream on to the peer of `connection`; reading goes on.
void ShutdownSendOf(TConnection& connection);

class TFTPDataForwardThread : public TSimpleThread {
 public:
  // Data listeners take the first free port from here upwards.
  static constexpr int kFirstDataPort = 40001;
  static constexpr int kChunk = 65536;

  // `section` describes the control connection's server; only `client`
  // may connect to the listener.
  TFTPDataForwardThread(const THostConfig& section, int screenIndex, const TNetAddress& client);
  ~TFTPDataForwardThread() override;

  // Connects to the data `port` of `server` (the address the control
  // connection reached) and opens the local listener; returns the
  // listener's port. Called before Start, on the caller's thread.
  int Open(const std::string& server, int port);
  int Run() override;
  // Ends the stream at once, wherever the thread waits.
  void Stop();

 private:
  void AcceptClient();
  void Relay();

  THostConfig settings;  // the data connection's: the server's address, the passive port
  const int screenIndex;
  const TNetAddress client;
  std::atomic<int> runningFlag{1};
  std::mutex mutex;  // the connections against Stop
  std::unique_ptr<TTCPConnection> local;
  std::unique_ptr<TConnection> remote;
  std::unique_ptr<TServerTCPConnection> listener;
  uint64_t toClient = 0, toServer = 0;
};

}  // namespace talvine
