// The side of the connection other threads use: they take the session's
// data, queue data and requests for the connection's own thread, and give
// windows back as they consume.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"

namespace talvine {

int TSSH2Connection::GetBuffer(void* buffer, int size, bool raw) {
  // The bytes beneath the protocol, for the login and the key exchange.
  if (raw) return GetRawBuffer(buffer, size);
  if (size <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    TSshChannel* session = FindChannel(sessionLocalId);
    if (session != nullptr && !session->received.Empty())
      return static_cast<int>(TakeReceived(*session, buffer, static_cast<size_t>(size)));
    if (!loopStarted || loopEnded || stopping.load() || session == nullptr || session->closeReceived ||
        (endsAtEof && session->eofReceived)) {
      // Everything the server sent has been taken: now the end shows.
      state = kClosedByPeer;
      RaiseLoopErrorOnce(lock);
      return 0;
    }
    changed.wait(lock);
  }
}

bool TSSH2Connection::WaitForData(int64_t microseconds) {
  std::unique_lock<std::mutex> lock(mutex);
  auto ready = [&] {
    TSshChannel* session = FindChannel(sessionLocalId);
    return (session != nullptr && (!session->received.Empty() || session->closeReceived ||
                                   (endsAtEof && session->eofReceived))) ||
           loopEnded || stopping.load();
  };
  if (!loopStarted) {
    // Before the session starts the socket itself is what there is to wait on.
    lock.unlock();
    return TTCPConnection::WaitForData(microseconds);
  }
  if (microseconds < 0) {
    changed.wait(lock, ready);
    return true;
  }
  return changed.wait_for(lock, std::chrono::microseconds(microseconds), ready);
}

size_t TSSH2Connection::BufferedSessionBytes() {
  std::lock_guard<std::mutex> guard(mutex);
  TSshChannel* session = FindChannel(sessionLocalId);
  return session ? session->received.Size() : 0;
}

void TSSH2Connection::PutBuffer(const void* data, int length, bool raw) {
  if (raw) {
    TTCPConnection::PutBuffer(data, length, true);
    return;
  }
  WriteChannel(sessionLocalId, data, length);
}

void TSSH2Connection::WaitForSessionQueueBelow(size_t limit) { WaitForChannelQueueBelow(sessionLocalId, limit); }

void TSSH2Connection::PutChannelBuffer(const void* data, int length, int channel) {
  if (channel == sessionLocalId) {
    PutBuffer(data, length, false);
    return;
  }
  if (length <= 0) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      TSshChannel* record = FindChannel(channel);
      if (record == nullptr || !record->outgoing || loopEnded || stopping.load() || record->closeWanted ||
          record->closeSent || record->closeReceived)
        RAISE_MSG(SSH2_CHANNEL_ENDED);
      // The writer waits for the server rather than the queue growing.
      if (record->outgoing->Size() < kForwardedQueueLimit) {
        record->outgoing->Append(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
        break;
      }
      changed.wait(lock);
    }
  }
  wake.Fire();
}

void TSSH2Connection::SendEof() { SendChannelEof(sessionLocalId); }

bool TSSH2Connection::SessionSendRoom(size_t limit, TEvent* event) {
  std::lock_guard<std::mutex> guard(mutex);
  TSshChannel* session = FindChannel(sessionLocalId);
  if (session == nullptr || !session->outgoing || loopEnded || stopping.load() || session->closeReceived ||
      session->outgoing->Size() < limit)
    return true;
  sendRoomEvent = event;
  sendRoomLimit = limit;
  return false;
}

void TSSH2Connection::ChannelConsumed(int localNumber, size_t count) {
  bool adjust = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    if (channel == nullptr) return;
    channel->consumed += static_cast<uint32_t>(count);
    adjust = channel->consumed >= channel->windowSize / 2;
  }
  if (adjust) wake.Fire();
}

void TSSH2Connection::EndChannel(int localNumber) {
  if (localNumber == sessionLocalId) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    if (channel == nullptr) return;
    channel->closeWanted = true;
  }
  wake.Fire();
}

}  // namespace talvine
