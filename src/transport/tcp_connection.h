// An outgoing TCP connection (raw TCP sessions, and the base of Telnet and
// SSH). One thread reads; other threads write directly under the send lock
// or, while another thread holds it, through the deferred-write queue that
// the reader sends from its wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/threads.h"
#include "platform/net_address.h"
#include "transport/base_tcp_connection.h"
#include "transport/tcp_endpoint.h"

namespace talvine {

class TTCPConnection : public TBaseTCPConnection {
 public:
  TTCPConnection(THostConfig* host, int screenIndex);
  // Around a socket that accept() returned: connected at once.
  TTCPConnection(THostConfig* host, int screenIndex, int socket);

  bool WaitForData(int64_t microseconds) override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool raw) override;
  void Connect() override;
  // Callers hold the queue lock. Wakes the reader so the bytes leave at once.
  void QueueData(const void* data, int length) override;
  // Sends at most kFlushChunk queued bytes.
  void Flush() override;

  bool IsSendLockedByOther() const;
  void LockSend();
  void UnlockSend();
  void LockQueue() { queue_lock_.Enter(); }
  void UnlockQueue() { queue_lock_.Leave(); }

  // Connects to `endpoint` instead of the host options' address (the
  // connection to a proxy, tests).
  void SetEndpoint(const TTcpEndpoint& endpoint) { endpoint_ = endpoint; }
  TTcpEndpoint Endpoint() const;
  // Names resolve by `resolve` instead of the system's resolver (tests
  // reach names the system does not know this way).
  void SetResolver(TResolver resolve) { resolve_ = std::move(resolve); }
  // Bytes waiting in the deferred-write queue.
  size_t QueuedBytes();
  // The keep-alive period of the host options, 0 for none.
  int64_t KeepAliveMs() const { return keep_alive_ms_; }

  static constexpr int kMaxRead = 16000;
  static constexpr int kFlushChunk = 1024;

 private:
  // Waits until the socket is readable, sending queued bytes and
  // keep-alives meanwhile. False when the connection was shut down or
  // closed under the reader.
  bool WaitToRead();

  std::optional<TTcpEndpoint> endpoint_;
  TResolver resolve_;
  int64_t keep_alive_ms_ = 0;

  TCriticalSection send_lock_;
  std::atomic<std::thread::id> send_owner_{};
  int send_depth_ = 0;  // only the owner touches it

  TCriticalSection queue_lock_;
  std::vector<char> queue_;
  size_t queue_head_ = 0;  // bytes before it were sent already
};

}  // namespace talvine
