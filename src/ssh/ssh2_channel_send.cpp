// Session and forwarded-channel data to the server, within the windows
// and the packet size the server announced.
#include <algorithm>
#include <chrono>

#include "foundation/exception.h"
#include "ssh/ssh2_connection.h"

namespace talvine {

namespace {

constexpr auto kWindowPoll = std::chrono::milliseconds(20);

class TSendLockGuard {
 public:
  explicit TSendLockGuard(TTCPConnection& c) : connection(c) { connection.LockSend(); }
  ~TSendLockGuard() { connection.UnlockSend(); }
  TSendLockGuard(const TSendLockGuard&) = delete;
  TSendLockGuard& operator=(const TSendLockGuard&) = delete;

 private:
  TTCPConnection& connection;
};

}  // namespace

bool TSSH2Connection::TakeSessionWindow(uint32_t wanted, uint32_t* granted) {
  std::unique_lock<std::mutex> window(windowMutex);
  for (;;) {
    if (stopping.load() || State() != kConnected || sessionCloseSent) return false;
    if (sessionSendWindow > 0) {
      *granted = static_cast<uint32_t>(std::min<uint64_t>({wanted, sessionSendWindow, sessionMaxPacket}));
      sessionSendWindow -= *granted;
      return true;
    }
    window.unlock();
    // No reader at work: this thread reads until the server raises the
    // window; session data meanwhile waits in `pending`.
    bool read = false;
    if (readMutex.try_lock()) {
      std::lock_guard<std::mutex> reading(readMutex, std::adopt_lock);
      read = true;
      bool empty = false;
      {
        std::lock_guard<std::mutex> guard(windowMutex);
        empty = sessionSendWindow == 0;
      }
      if (empty && State() == kConnected && deferredError.empty()) {
        try {
          DispatchPacket(nullptr, 0);
        } catch (const TException& e) {
          // The failure belongs to the session's reader, which ends with it.
          deferredError = e.what();
          return false;
        }
      }
    }
    window.lock();
    if (!read && sessionSendWindow == 0) windowRaised.wait_for(window, kWindowPoll);
  }
}

void TSSH2Connection::PutBuffer(const void* data, int length, bool raw) {
  if (raw) {
    TTCPConnection::PutBuffer(data, length, true);
    return;
  }
  TSendLockGuard send(*this);
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    uint32_t chunk = 0;
    // After the session's end no one takes the bytes.
    if (!TakeSessionWindow(static_cast<uint32_t>(length), &chunk)) return;
    SendChannelData(sessionRemoteId, bytes, chunk);
    bytes += chunk;
    length -= static_cast<int>(chunk);
  }
}

void TSSH2Connection::PutChannelBuffer(const void* data, int length, int channel) {
  // A forwarded stream is local channel 0 and spends the window the
  // server raises for it, the session's.
  if (channel == sessionLocalId) {
    PutBuffer(data, length, false);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    uint32_t chunk = 0;
    int peer = 0;
    {
      TLockGuard guard(channelLock);
      auto it = channels.find(channel);
      // The channel has ended: its data has no destination.
      if (it == channels.end()) return;
      TSshChannel& record = *it->second;
      TLockGuard recordGuard(record.lock);
      chunk = std::min({static_cast<uint32_t>(length), record.sendWindow, record.maxPacket});
      record.sendWindow -= chunk;
      peer = record.peerNumber;
    }
    if (chunk == 0) {
      if (stopping.load() || State() != kConnected) return;
      std::unique_lock<std::mutex> window(windowMutex);
      windowRaised.wait_for(window, kWindowPoll);
      continue;
    }
    SendChannelData(peer, bytes, chunk);
    bytes += chunk;
    length -= static_cast<int>(chunk);
  }
}

}  // namespace talvine
