// Further session channels on a connection whose own thread runs: the
// caller posts each step to that thread, which alone sends, and waits for
// the server's answer that the thread hands back through the channel table.
#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"

namespace talvine {

// New input is accepted only while the channel has an outgoing queue, the loop runs and neither
// side has begun to end it. A write queued after an EOF or a close was asked for would follow it
// onto the wire.
bool TSSH2Connection::CanSend(const TSshChannel* channel) const {
  return channel != nullptr && channel->outgoing && !loopEnded && !stopping.load() && !channel->eofWanted &&
         !channel->closeWanted && !channel->closeSent && !channel->closeReceived;
}

// Counts what the caller took as consumed. Once that reaches half the window, the connection
// thread is woken to give the window back. For example, with windowSize 1000, taking 500 bytes
// fires wake.
size_t TSSH2Connection::TakeReceived(TSshChannel& channel, void* buffer, size_t size) {
  const size_t n = channel.received.Take(static_cast<uint8_t*>(buffer), size);
  channel.consumed += static_cast<uint32_t>(n);
  // The connection's thread sends the adjustment once half is consumed.
  if (channel.consumed >= channel.windowSize / 2) wake.Fire();
  return n;
}

// Called with the lock held. The predicate gets the record or null, and is checked again on each
// notification. The wait also ends when the loop has ended or is stopping, so callers must look
// again to tell which case woke them.
void TSSH2Connection::WaitFor(std::unique_lock<std::mutex>& lock, int localNumber,
                              const std::function<bool(TSshChannel*)>& done) {
  changed.wait(lock, [&] { return loopEnded || stopping.load() || done(FindChannel(localNumber)); });
}

// The loop's own error, when it recorded one, wins over the plain connection-ended message.
void TSSH2Connection::RaiseEnded() {
  if (!loopError.empty()) RaiseError("%s", loopError.c_str());
  RAISE_MSG(SSH2_CONNECTION_ENDED);
}

int TSSH2Connection::OpenSessionChannel() {
  int local;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (loopEnded || stopping.load()) RaiseEnded();
    local = nextChannelNumber++;
    // A channel opened before the loop ever ran makes the loop serve channels only. The loop then
    // does not end with the login session.
    if (!loopStarted) channelsOnly = true;
  }
  StartLoop();
  // The record is made on the connection thread, which alone adds channels. Until then this caller
  // knows only the number.
  Post([this, local] {
    {
      std::lock_guard<std::mutex> guard(mutex);
      TSshChannel& channel = AddChannel(local);
      channel.opening = true;
      // Not released yet, so SendQueuedWork keeps the record until its owner lets go.
      channel.released = false;
      channel.windowSize = channel.receiveWindow = kLocalWindow;
      channel.outgoing = std::make_unique<TSpoolBuffer>(kSessionSpoolMemory);
    }
    SendPacket(kSsh2MsgChannelOpen, [&](SshBuffer& b) {
      b.PutString("session");
      b.PutUint32(static_cast<uint32_t>(local));
      b.PutUint32(kLocalWindow);
      b.PutUint32(kLocalMaxPacket);
    });
  });
  std::unique_lock<std::mutex> lock(mutex);
  // Ends when the record exists and opening has been cleared, or when the loop ends.
  WaitFor(lock, local, [](TSshChannel* c) { return c != nullptr && !c->opening; });
  TSshChannel* channel = FindChannel(local);
  if (channel == nullptr || channel->opening) RaiseEnded();
  if (channel->openFailed) {
    // The reason is copied before the lock is let go, since a released record may then be erased.
    // It is marked released because no channel object will own it.
    const std::string reason = channel->openFailure;
    channel->released = true;
    lock.unlock();
    RAISE_MSG(SSH2_CHANNEL_REFUSED, reason.c_str());
  }
  return local;
}

void TSSH2Connection::StartChannelRequest(int localNumber, const std::string& request, const std::string& argument) {
  int peer;
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    if (!CanSend(channel)) RAISE_MSG(SSH2_CHANNEL_ENDED);
    // Each request asks for a reply (the byte 1 below). The wait ends when repliesAwaited falls
    // back to zero.
    channel->repliesAwaited++;
    channel->requestRefused = false;
    peer = channel->peerNumber;
  }
  Post([this, peer, request, argument] {
    SendPacket(kSsh2MsgChannelRequest, [&](SshBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(peer));
      b.PutString(request);
      b.PutByte(1);
      b.PutString(argument);
    });
  });
  std::unique_lock<std::mutex> lock(mutex);
  WaitFor(lock, localNumber, [](TSshChannel* c) { return c == nullptr || c->repliesAwaited == 0 || c->closeReceived; });
  TSshChannel* channel = FindChannel(localNumber);
  if (channel == nullptr || (channel->repliesAwaited > 0 && !channel->closeReceived)) RaiseEnded();
  // A CLOSE that came while a reply was still awaited counts as a refusal, not as the end of the
  // connection.
  if (channel->requestRefused || channel->repliesAwaited > 0) {
    lock.unlock();
    RAISE_MSG(SSH2_REQUEST_REFUSED, request.c_str());
  }
}

// Buffered output is returned first, even after EOF or CLOSE, so nothing that came before the end
// is lost. The result is 0 only once the buffer is empty and the server has ended its side.
int TSSH2Connection::ReadChannel(int localNumber, void* buffer, int size) {
  if (size <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    TSshChannel* channel = FindChannel(localNumber);
    if (channel != nullptr && !channel->received.Empty())
      return static_cast<int>(TakeReceived(*channel, buffer, static_cast<size_t>(size)));
    if (channel != nullptr && (channel->eofReceived || channel->closeReceived)) return 0;
    if (channel == nullptr || loopEnded || stopping.load()) RaiseEnded();
    // No predicate: a spurious wake just runs the checks again.
    changed.wait(lock);
  }
}

void TSSH2Connection::WriteChannel(int localNumber, const void* data, int length) {
  if (length <= 0) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    if (!CanSend(channel)) {
      if (!loopError.empty()) RaiseError("%s", loopError.c_str());
      RAISE_MSG(SSH2_CHANNEL_ENDED);
    }
    // Appending does not wait for window. The connection thread sends within the window, and
    // WaitForChannelQueueBelow lets a writer bound the queue.
    channel->outgoing->Append(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  }
  // Wakes the loop's poll, so the bytes go out without waiting for socket input or the keep-alive
  // timeout.
  wake.Fire();
}

void TSSH2Connection::WaitForChannelQueueBelow(int localNumber, size_t limit) {
  std::unique_lock<std::mutex> lock(mutex);
  // The wait also ends when the server closed the channel, since the queue will then never drain.
  WaitFor(lock, localNumber, [&](TSshChannel* c) {
    return c == nullptr || !c->outgoing || c->closeReceived || c->outgoing->Size() < limit;
  });
}

void TSSH2Connection::SendChannelEof(int localNumber) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    // Without a running loop, an EOF is dropped quietly, unlike a write. SendChannelWork sends it
    // once the queue is empty.
    if (channel == nullptr || !loopStarted || loopEnded) return;
    channel->eofWanted = true;
  }
  wake.Fire();
}

int TSSH2Connection::CloseChannel(int localNumber) {
  std::unique_lock<std::mutex> lock(mutex);
  TSshChannel* channel = FindChannel(localNumber);
  // Without a loop no answer can come, so -1 is returned at once.
  if (channel == nullptr || !loopStarted) return -1;
  channel->closeWanted = true;
  wake.Fire();
  // What the server still sends before its CLOSE is no longer wanted.
  WaitFor(lock, localNumber, [](TSshChannel* c) {
    // Output is cleared on every wake. A server that keeps sending until its CLOSE then cannot
    // fill the buffer while the caller waits.
    if (c != nullptr) c->received.Clear();
    return c == nullptr || c->closeReceived;
  });
  channel = FindChannel(localNumber);
  return channel == nullptr ? -1 : channel->exitStatus;
}

// With released and closeWanted set, and both queues empty, SendChannelWork sends CLOSE at once.
// SendQueuedWork erases the record once both closes are recorded.
void TSSH2Connection::ReleaseChannel(int localNumber) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(localNumber);
    if (channel == nullptr) return;
    channel->released = true;
    channel->closeWanted = true;
    // No one reads or waits for what is left: a peer that stops reading
    // must not keep the channel open.
    channel->received.Clear();
    if (channel->outgoing) channel->outgoing->Clear();
  }
  wake.Fire();
}

}  // namespace talvine
