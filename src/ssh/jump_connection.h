// A connection through an SSH jump host (OpenSSH's ProxyJump): a login to
// the jump host, whose host key is checked as any other, and one
// direct-tcpip channel to the target. It stands under the target's
// connection as its proxy: the target's bytes go through a socket pair
// whose far end two relay threads join to the channel.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "config/host_config.h"
#include "transport/connection.h"

namespace talvine {

class TSSH2Connection;

// The jump host's options: `jump` ("[user@]host[:port]") on SSH2 with what
// ~/.ssh/config says of it, the rest as the target's.
THostConfig JumpHostConfig(const THostConfig& target, const std::string& jump);

class TJumpConnection : public TConnection {
 public:
  // The relay's writer waits while this much is queued for the jump host.
  static constexpr size_t kQueueLimit = 1024 * 1024;

  // `target` is the connection carried: the jump's questions go where its
  // questions go.
  TJumpConnection(const THostConfig& targetHost, const TConnection& target, int screenIndex);
  ~TJumpConnection() override;

  bool WaitForData(int64_t microseconds) override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool raw) override;
  void Connect() override;
  void Close() override;
  int GetSocket() override { return near_; }
  void Shutdown() override;

 private:
  void RelayFromJump();
  void RelayToJump();

  THostConfig jumpHost_;
  std::string targetAddress_;
  int targetPort_;
  const TConnection& target_;
  // Made at once so that a shutdown can reach it from any thread.
  std::unique_ptr<TSSH2Connection> jump_;
  int near_ = -1, far_ = -1;
  std::thread fromJump_, toJump_;
};

// Leads an SSH2 connection through the jump host its options name, if any.
void LeadThroughJumpHost(TConnection& connection, THostConfig& host, int screenIndex);

}  // namespace talvine
