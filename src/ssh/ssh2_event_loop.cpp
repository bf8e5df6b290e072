// The connection's own thread: it waits on the socket and on the wake-up
// event, reads and dispatches what the server sends, and sends what other
// threads queued, within the windows the server grants.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "foundation/clock.h"
#include "foundation/messages.h"
#include "platform/socket_ops.h"
#include "ssh/ssh2_connection.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

namespace {

// How much one channel sends before the loop looks at the socket again, so
// that a large upload does not keep the server's data waiting.
constexpr size_t kSendBurst = 1024 * 1024;
// What one read from the socket may take, and what a bulk sender
// gathers before it writes.
constexpr size_t kSocketReadChunk = 256 * 1024;
constexpr size_t kSocketWriteChunk = 128 * 1024;

}  // namespace

void TSSH2Connection::SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill) {
  SshPacketLayer& layer = *context.packet;
  layer.BeginPacket(type);
  fill(layer.Outgoing());
  layer.SendPacket();
  layer.FlushOutput();
}

void TSSH2Connection::RunLoop() {
  std::string error;
  try {
    // What the server sent with the last reply of the login phase is
    // already read: the socket will not announce it again.
    for (int type; (type = context.packet->NextBufferedPacket()) != SshPacketLayer::kNoPacket;) DispatchPacket(type);
    const int64_t keepAliveMs = KeepAliveMs();
    int64_t lastKeepAlive = NowMs();
    bool readAgain = false;  // the last read filled its chunk: more is likely there
    for (;;) {
      if (stopping.load() || IsShutDown()) break;
      const bool more = SendQueuedWork();
      {
        std::lock_guard<std::mutex> guard(mutex);
        TSshChannel* session = FindChannel(sessionLocalId);
        // The session is over once both sides have closed it.
        if (!channelsOnly && (session == nullptr || (session->closeReceived && session->closeSent))) break;
      }
      if (readAgain) {
        // While a stream flows the bytes are already there: no poll. A
        // wake-up stays signalled for the next wait; the queues are looked
        // at on every turn anyway.
        if (!ReadAvailable(&readAgain)) break;
      } else {
        int timeout = more ? 0 : -1;
        if (keepAliveMs > 0 && !more)
          timeout = static_cast<int>(std::clamp<int64_t>(keepAliveMs - (NowMs() - lastKeepAlive), 0, INT_MAX));
        const int fd = proxy ? proxy->GetSocket() : Socket();
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake.Handle(), POLLIN, 0}};
        const int ready = poll(waits, 2, timeout);
        if (ready < 0 && errno != EINTR) RaiseSystemError("poll");
        if (ready > 0 && (waits[1].revents & POLLIN)) wake.TryTake();
        if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable(&readAgain)) break;
      }
      if (keepAliveMs > 0 && NowMs() - lastKeepAlive >= keepAliveMs) {
        SendKeepAlive();
        lastKeepAlive = NowMs();
      }
    }
  } catch (const TException& e) {
    // A session the user ended, or a connection shut down under the loop,
    // ends without an error of its own.
    if (!stopping.load() && !IsShutDown()) error = e.what();
  }
  FinishLoop(error);
}

bool TSSH2Connection::ReadAvailable(bool* full) {
  // Large reads, so a fast stream costs few calls.
  if (!ReadIntoPacketLayer(kSocketReadChunk, full)) return false;
  SshPacketLayer& layer = *context.packet;
  for (;;) {
    const int type = layer.NextBufferedPacket();
    if (type == SshPacketLayer::kNoPacket) return true;
    DispatchPacket(type);
  }
}

bool TSSH2Connection::SendQueuedWork() {
  std::unique_lock<std::mutex> lock(mutex);
  RunPostedWork(lock);
  bool more = false;
  // Only this thread adds or removes channels, so the records stay put
  // while the lock is let go for sending.
  std::vector<int> done;
  for (auto& [number, channel] : channels) {
    if (SendChannelWork(*channel, lock)) more = true;
    if (number != sessionLocalId && channel->closeSent && channel->closeReceived && channel->released)
      done.push_back(number);
  }
  for (int number : done) channels.erase(number);
  return more;
}

bool TSSH2Connection::SendChannelWork(TSshChannel& channel, std::unique_lock<std::mutex>& lock) {
  if (channel.closeSent || channel.opening) return false;
  // The window is given back once half of it has been taken locally.
  if (channel.consumed > 0 && channel.consumed >= channel.windowSize / 2 && !channel.closeReceived) {
    const uint32_t count = channel.consumed;
    channel.consumed = 0;
    channel.receiveWindow += count;
    const int peer = channel.peerNumber;
    lock.unlock();
    SendPacket(kSsh2MsgChannelWindowAdjust, [&](SshBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(peer));
      b.PutUint32(count);
    });
    lock.lock();
  }
  size_t sent = 0;
  SshPacketLayer& layer = *context.packet;
  while (channel.outgoing && !channel.outgoing->Empty() && channel.sendWindow > 0 && !channel.closeReceived &&
         sent < kSendBurst) {
    const auto chunk = static_cast<uint32_t>(
        std::min<uint64_t>({channel.outgoing->Size(), channel.sendWindow, channel.maxPacket}));
    // The bytes go from the queue straight into the packet: only this
    // thread builds packets, and the lock covers the queue.
    layer.BeginPacket(kSsh2MsgChannelData);
    SshBuffer& b = layer.Outgoing();
    b.PutUint32(static_cast<uint32_t>(channel.peerNumber));
    b.PutUint32(chunk);
    channel.outgoing->Take(b.AppendSpace(chunk), chunk);
    channel.sendWindow -= chunk;
    changed.notify_all();  // writers waiting for room
    lock.unlock();
    layer.SendPacket();
    // Sealed packets leave in a few large writes.
    if (layer.PendingOutput() >= kSocketWriteChunk) layer.FlushOutput();
    lock.lock();
    sent += chunk;
  }
  if (sent > 0) {
    lock.unlock();
    layer.FlushOutput();
    lock.lock();
  }
  const bool queued = channel.outgoing && !channel.outgoing->Empty();
  if (sendRoomEvent != nullptr && channel.localNumber == sessionLocalId &&
      (!channel.outgoing || channel.outgoing->Size() < sendRoomLimit || channel.closeReceived)) {
    sendRoomEvent->Fire();
    sendRoomEvent = nullptr;
  }
  // A half-close goes out after the data queued before it.
  if (channel.eofWanted && !channel.eofSent && !queued && !channel.closeReceived) {
    channel.eofSent = true;
    const int peer = channel.peerNumber;
    lock.unlock();
    SendPacket(kSsh2MsgChannelEof, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
    lock.lock();
  }
  // A local end that finished closes once what it wrote has left.
  if (channel.closeWanted && (!queued || channel.closeReceived)) {
    lock.unlock();
    SendChannelClose(channel);
    lock.lock();
    return false;
  }
  return queued && channel.sendWindow > 0 && !channel.closeReceived;
}

void TSSH2Connection::SendChannelClose(TSshChannel& channel) {
  if (channel.closeSent) return;
  channel.closeSent = true;
  const int peer = channel.peerNumber;
  SendPacket(kSsh2MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
}

void TSSH2Connection::FinishLoop(const std::string& error) {
  EndAllChannels();
  std::lock_guard<std::mutex> guard(mutex);
  loopEnded = true;
  loopError = error;
  posted.clear();
  if (sendRoomEvent != nullptr) sendRoomEvent->Fire();
  sendRoomEvent = nullptr;
  changed.notify_all();
}

void TSSH2Connection::EndAllChannels() {
  std::vector<TChannelDataHandler*> handlers;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& [number, channel] : channels)
      if (channel->handler && !channel->endTold) {
        channel->endTold = true;
        handlers.push_back(channel->handler);
      }
  }
  for (TChannelDataHandler* handler : handlers) handler->OnChannelClose();
}

void TSSH2Connection::StopForwarders() {
  stopping = true;
  {
    std::lock_guard<std::mutex> guard(mutex);
    changed.notify_all();
  }
  // The loop has ended (or never started): its forwarders are ours now.
  std::vector<std::unique_ptr<TX11Forwarder>> ending;
  ending.swap(forwarders);
  for (auto& forwarder : ending) forwarder->Stop();
}

}  // namespace talvine
