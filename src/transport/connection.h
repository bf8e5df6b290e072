// The one interface through which sessions, file transfer and forwarding
// talk to a remote end, whatever carries the bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket_ops.h"

namespace talvine {

class THostConfig;
class TSessionStringReader;

enum TConnectionState : int {
  kNotConnected = 0,
  kConnected = 1,
  kClosedByPeer = 2,
};

class TConnection {
 public:
  // `host` is the session's host options (not owned, may be null for
  // connections that need none); `screenIndex` the session's screen.
  TConnection(THostConfig* host, int screenIndex) : hostConfig(host), screenIndex(screenIndex) {}
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  virtual ~TConnection() = default;

  // True when a read would not block now; does not consume anything.
  virtual bool WaitForData(int64_t microseconds) = 0;
  virtual void SendKeepAlive() {}
  // Blocks until at least one byte is read (its count) or the peer closed
  // (0, state kClosedByPeer). `raw` asks for the bytes beneath the protocol.
  virtual int GetBuffer(void* buffer, int size, bool raw) = 0;
  // Writes every byte or raises. `raw` sends them past the protocol layer.
  virtual void PutBuffer(const void* data, int length, bool raw) = 0;
  virtual void PutChannelBuffer(const void* data, int length, int /*channel*/) {
    PutBuffer(data, length, false);
  }
  virtual void Connect() = 0;
  virtual void StartShell() {}
  // Whether the transport can tell the peer the terminal's size.
  virtual bool SetTerminalSize(uint16_t /*columns*/, uint16_t /*rows*/) { return false; }
  virtual void QueueData(const void* data, int length) { PutBuffer(data, length, false); }
  virtual void Flush() {}
  virtual void Close() {}
  // The socket for a caller's own wait over several connections, or kNoSocket.
  virtual int GetSocket() { return kNoSocket; }
  virtual int GetCipher() { return 0; }
  virtual std::string GetCipherName() { return std::string(); }

  // Safe from any thread: makes a reader blocked in GetBuffer (or Connect)
  // return at once, so that a session closed by the user ends promptly.
  virtual void Shutdown() {}

  int State() const { return state.load(); }

  // 0 not connected, 1 connected, 2 closed by the peer.
  std::atomic<int> state{kNotConnected};
  // Through which the connection asks the user (passwords, host keys).
  TSessionStringReader* promptReader = nullptr;
  THostConfig* hostConfig;
  int screenIndex;
  // A transport that carries this connection's bytes instead of its own
  // socket (a SOCKS5 proxy).
  TConnection* proxy = nullptr;
  // Makes `transport` the proxy, living as long as this connection.
  void SetProxy(std::unique_ptr<TConnection> transport) {
    owned_proxy_ = std::move(transport);
    proxy = owned_proxy_.get();
  }
  // Set when the peer does not echo and the session must.
  std::atomic<bool> localEcho{false};

 private:
  std::unique_ptr<TConnection> owned_proxy_;
};

}  // namespace talvine
