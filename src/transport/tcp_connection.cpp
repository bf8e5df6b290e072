#include "transport/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "platform/socket_connect.h"
#include "transport/socket_error_text.h"

namespace talvine {

TTCPConnection::TTCPConnection(THostConfig* host, int screenIndex)
    : TBaseTCPConnection(host, screenIndex) {
  queue_.reserve(8);
}

TTCPConnection::TTCPConnection(THostConfig* host, int screenIndex, int socket)
    : TTCPConnection(host, screenIndex) {
  AdoptSocket(socket);
  keep_alive_ms_ = std::max(0, Endpoint().keepAliveSeconds) * int64_t{1000};
  state = kConnected;
}

TTcpEndpoint TTCPConnection::Endpoint() const {
  if (endpoint_) return *endpoint_;
  if (hostConfig) return TcpEndpointOf(*hostConfig);
  return TTcpEndpoint{};
}

void TTCPConnection::Connect() {
  const TTcpEndpoint endpoint = Endpoint();
  keep_alive_ms_ = std::max(0, endpoint.keepAliveSeconds) * int64_t{1000};
  // The proxy leads to the host once its own handshake is done; it is made
  // here, after the session has published this connection, so that closing
  // the session also ends a proxy that does not answer.
  if (proxy) {
    if (proxy->State() != kConnected) proxy->Connect();
    state = kConnected;
    return;
  }
  wake.TryTake();
  std::vector<TNetAddress> addresses;
  const int resolved = resolve_ ? resolve_(endpoint.host, endpoint.port, &addresses)
                                : ResolveHost(endpoint.host, endpoint.port, &addresses);
  if (resolved != 0) RAISE_MSG(TCP_DNS, endpoint.host.c_str(), SocketErrorText(resolved));
  TConnectResult connected;
  connected.error = EINTR;
  if (!IsShutDown()) connected = ConnectToAny(addresses, wake.Handle());
  // A shutdown meanwhile wins over whatever the attempts came to.
  if (IsShutDown() && connected.socket != kNoSocket) {
    close(connected.socket);
    connected.socket = kNoSocket;
    connected.error = EINTR;
    connected.socketFailed = false;
  }
  if (connected.socket == kNoSocket) {
    const int code = WsaCodeFromErrno(connected.error);
    if (connected.socketFailed) RAISE_MSG(TCP_SOCKET, code, SocketErrorText(code));
    RAISE_MSG(TCP_CONNECT, endpoint.host.c_str(), endpoint.port, code, SocketErrorText(code));
  }
  const int socket = connected.socket;
  AdoptSocket(socket);
  // Keys go out as they are typed, not held back to fill a segment.
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  state = kConnected;
}

bool TTCPConnection::WaitForData(int64_t microseconds) {
  if (proxy) return proxy->WaitForData(microseconds);
  const int socket = Socket();
  // A closed connection reads as the end of the stream at once.
  if (socket == kNoSocket || IsShutDown()) return true;
  return WaitSocketReadable(socket, microseconds);
}

bool TTCPConnection::WaitToRead() {
  int64_t last = NowMs();
  for (;;) {
    if (IsShutDown()) return false;
    // One piece per wait cycle, also while data keeps coming, so that a
    // busy stream does not starve the queue.
    Flush();
    const int socket = GetSocket();
    if (socket == kNoSocket) return proxy != nullptr;
    int timeout = QueuedBytes() > 0 ? 0 : -1;
    if (keep_alive_ms_ > 0 && timeout < 0)
      timeout = static_cast<int>(std::clamp<int64_t>(keep_alive_ms_ - (NowMs() - last), 0, INT32_MAX));
    const TSocketWait result = WaitSocketOrWake(socket, wake.Handle(), timeout);
    if (result.woken) wake.TryTake();
    if (result.readable) return true;
    if (keep_alive_ms_ > 0 && NowMs() - last >= keep_alive_ms_) {
      SendKeepAlive();
      last = NowMs();
    }
  }
}

int TTCPConnection::GetBuffer(void* buffer, int size, bool /*raw*/) {
  // Nothing fits: no wait, and no end of stream to report either.
  if (size <= 0) return 0;
  if (!WaitToRead()) {
    state = kClosedByPeer;
    return 0;
  }
  if (proxy) {
    const int n = proxy->GetBuffer(buffer, size, false);
    state = proxy->State();
    return n;
  }
  ssize_t n;
  do {
    n = recv(Socket(), buffer, static_cast<size_t>(std::min(size, kMaxRead)), 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && IsShutDown())) {
    state = kClosedByPeer;
    return 0;
  }
  if (n < 0) {
    const int code = WsaCodeFromErrno(errno);
    RAISE_MSG(TCP_GET, code, SocketErrorText(code));
  }
  return static_cast<int>(n);
}

void TTCPConnection::PutBuffer(const void* data, int length, bool /*raw*/) {
  if (proxy) {
    proxy->PutBuffer(data, length, false);
    return;
  }
  // send() may stop short when a signal arrives; the rest must follow.
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = send(Socket(), bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = WsaCodeFromErrno(n < 0 ? errno : EPIPE);
      RAISE_MSG(TCP_PUT, code, SocketErrorText(code));
    }
    bytes += n;
    length -= static_cast<int>(n);
  }
}

void TTCPConnection::QueueData(const void* data, int length) {
  if (length <= 0) return;
  const char* bytes = static_cast<const char*>(data);
  TLockGuard guard(queue_lock_);
  queue_.insert(queue_.end(), bytes, bytes + length);
  wake.Fire();
}

size_t TTCPConnection::QueuedBytes() {
  TLockGuard guard(queue_lock_);
  return queue_.size() - queue_head_;
}

void TTCPConnection::Flush() {
  char piece[kFlushChunk];
  LockQueue();
  const size_t k = std::min(queue_.size() - queue_head_, sizeof piece);
  if (k < 1) {
    UnlockQueue();
    return;
  }
  std::memcpy(piece, queue_.data() + queue_head_, k);
  queue_head_ += k;
  // Drop sent bytes once they outweigh the rest, so a long queue costs
  // linear time.
  if (queue_head_ == queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
  } else if (queue_head_ > queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(queue_head_));
    queue_head_ = 0;
  }
  UnlockQueue();

  LockSend();
  try {
    // The queue holds the bytes as they go on the wire (a protocol that
    // wraps its data did so when it queued them).
    PutBuffer(piece, static_cast<int>(k), true);
  } catch (...) {
    UnlockSend();
    throw;
  }
  UnlockSend();
}

bool TTCPConnection::IsSendLockedByOther() const {
  const std::thread::id owner = send_owner_.load();
  return owner != std::thread::id() && owner != std::this_thread::get_id();
}

void TTCPConnection::LockSend() {
  send_lock_.Enter();
  send_owner_ = std::this_thread::get_id();
  ++send_depth_;
}

void TTCPConnection::UnlockSend() {
  // The lock is recursive: the owner is known until the outermost leave.
  if (--send_depth_ == 0) send_owner_ = std::thread::id();
  send_lock_.Leave();
}

}  // namespace talvine
