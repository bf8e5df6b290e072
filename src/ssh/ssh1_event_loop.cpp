// The SSH1 connection's own thread: it waits on the socket and on the
// wake-up event, reads and dispatches what the server sends, and sends what
// other threads queued. While the consumer has not taken what came, the
// socket is not read: SSH1 has no windows, so this is what bounds memory.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "config/host_config.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "platform/socket_ops.h"
#include "ssh/ssh1_connection.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

namespace {
constexpr size_t kSocketReadChunk = 64 * 1024;
}

void TSSH1Connection::RunLoop() {
  std::string error;
  try {
    const int64_t keepAliveMs = KeepAliveMs();
    int64_t lastKeepAlive = NowMs();
    for (;;) {
      if (stopping.load() || IsShutDown()) break;
      const bool more = SendQueuedWork();
      // What waited for the consumer's room (nothing new on the socket
      // need announce it).
      DispatchBuffered();
      bool full;
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (sessionEnded) break;
        full = ReceiveFull();
      }
      int timeout = more ? 0 : -1;
      if (keepAliveMs > 0 && !more)
        timeout = static_cast<int>(std::clamp<int64_t>(keepAliveMs - (NowMs() - lastKeepAlive), 0, INT_MAX));
      const int fd = proxy ? proxy->GetSocket() : Socket();
      pollfd waits[2] = {{wake.Handle(), POLLIN, 0}, {fd, POLLIN, 0}};
      const int ready = poll(waits, full ? 1 : 2, timeout);
      if (ready < 0 && errno != EINTR) RaiseSystemError("poll");
      if (ready > 0 && (waits[0].revents & POLLIN)) wake.TryTake();
      if (ready > 0 && !full && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadAvailable()) break;
      if (keepAliveMs > 0 && NowMs() - lastKeepAlive >= keepAliveMs) {
        TSSHConnection::SendKeepAlive();
        lastKeepAlive = NowMs();
      }
    }
  } catch (const TException& e) {
    if (!stopping.load() && !IsShutDown()) error = e.what();
  }
  FinishLoop(error);
}

bool TSSH1Connection::ReadAvailable() {
  bool full = false;
  if (!ReadIntoPacketLayer(kSocketReadChunk, &full)) return false;
  DispatchBuffered();
  return true;
}

bool TSSH1Connection::ReceiveFull() const {
  if (received.Size() >= kReceiveLimit) return true;
  // A channel whose local end has finished drops what comes; it holds
  // nothing up.
  for (const auto& [number, channel] : channels)
    if (!channel.closeWanted && !channel.closeSent && channel.unconsumed >= kChannelReceiveLimit) return true;
  return false;
}

void TSSH1Connection::DispatchBuffered() {
  SshPacketLayer& layer = *context.packet;
  for (;;) {
    {
      // The rest waits in the packet layer until the consumer has room.
      std::lock_guard<std::mutex> guard(mutex);
      if (sessionEnded || ReceiveFull()) return;
    }
    const int type = layer.NextBufferedPacket();
    if (type == SshPacketLayer::kNoPacket) return;
    DispatchPacket(type);
  }
}

bool TSSH1Connection::SendQueuedWork() {
  std::unique_lock<std::mutex> lock(mutex);
  RunPostedWork(lock);
  SshPacketLayer& layer = *context.packet;
  // Session input (or the forwarded stream's data), a packet at a time;
  // only this thread builds packets, so the bytes go straight in.
  while (!outgoing.Empty() && !sessionEnded) {
    const size_t chunk = std::min(outgoing.Size(), kMaxDataPacket);
    layer.BeginPacket(forwardMode ? kSsh1MsgChannelData : kSsh1CmsgStdinData);
    SshBuffer& b = layer.Outgoing();
    if (forwardMode) b.PutUint32(static_cast<uint32_t>(streamServerChannel));
    b.PutUint32(static_cast<uint32_t>(chunk));
    outgoing.Take(b.AppendSpace(chunk), chunk);
    changed.notify_all();
    lock.unlock();
    layer.SendPacket();
    layer.FlushOutput();
    lock.lock();
  }
  if (sendRoomEvent != nullptr && (outgoing.Size() < sendRoomLimit || sessionEnded)) {
    sendRoomEvent->Fire();
    sendRoomEvent = nullptr;
  }
  // The end of the input follows what was queued before it; a forwarded
  // stream's end is its close.
  if (eofWanted && !eofSent && outgoing.Empty() && !sessionEnded) {
    eofSent = true;
    const int peer = streamServerChannel;
    lock.unlock();
    if (forwardMode)
      SendPacket(kSsh1MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
    else
      SendPacket(kSsh1CmsgEof, [](SshBuffer&) {});
    lock.lock();
  }
  // The X11 channels; only this thread adds or removes records.
  for (auto& [number, channel] : channels) {
    if (channel.closeSent) continue;
    while (!channel.outgoing.empty()) {
      const size_t chunk = std::min(channel.outgoing.size(), kMaxDataPacket);
      const int peer = channel.serverNumber;
      std::vector<uint8_t> data(channel.outgoing.begin(), channel.outgoing.begin() + static_cast<long>(chunk));
      channel.outgoing.erase(channel.outgoing.begin(), channel.outgoing.begin() + static_cast<long>(chunk));
      changed.notify_all();
      lock.unlock();
      SendPacket(kSsh1MsgChannelData, [&](SshBuffer& b) {
        b.PutUint32(static_cast<uint32_t>(peer));
        b.PutBytes(data.data(), data.size());
      });
      lock.lock();
    }
    if (channel.closeWanted) {
      channel.closeSent = true;
      const int peer = channel.serverNumber;
      lock.unlock();
      SendPacket(kSsh1MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
      lock.lock();
    }
  }
  return false;
}

void TSSH1Connection::FinishLoop(const std::string& error) {
  std::vector<TChannelDataHandler*> handlers;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& [number, channel] : channels)
      if (channel.handler != nullptr) handlers.push_back(channel.handler);
    channels.clear();
  }
  for (TChannelDataHandler* handler : handlers) handler->OnChannelClose();
  std::lock_guard<std::mutex> guard(mutex);
  loopEnded = true;
  loopError = error;
  posted.clear();
  if (sendRoomEvent != nullptr) sendRoomEvent->Fire();
  sendRoomEvent = nullptr;
  changed.notify_all();
}

void TSSH1Connection::StopForwarders() {
  stopping = true;
  {
    std::lock_guard<std::mutex> guard(mutex);
    changed.notify_all();
  }
  std::vector<std::unique_ptr<TX11Forwarder>> ending;
  ending.swap(forwarders);
  for (auto& forwarder : ending) forwarder->Stop();
}

void TSSH1Connection::DispatchNextPacket() { DispatchPacket(context.packet->ReadPacket()); }

void TSSH1Connection::DispatchPacket(int type) {
  if (forwardMode) {
    // The connection carries the forwarded stream only.
    if (type == kSsh1MsgChannelData) {
      SshBuffer& in = context.packet->Incoming();
      if (static_cast<int>(in.GetUint32()) != 0) return;
      const std::string_view data = in.GetStringView();
      std::lock_guard<std::mutex> guard(mutex);
      received.Append(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      changed.notify_all();
    } else if (type == kSsh1MsgChannelClose || type == kSsh1MsgChannelCloseConfirmation) {
      // The server's close ends the stream; its confirmation of ours does too.
      if (type == kSsh1MsgChannelClose)
        SendPacket(kSsh1MsgChannelCloseConfirmation,
                   [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(streamServerChannel)); });
      std::lock_guard<std::mutex> guard(mutex);
      sessionEnded = true;
      state = kClosedByPeer;
      if (sendRoomEvent != nullptr) sendRoomEvent->Fire();
      sendRoomEvent = nullptr;
      changed.notify_all();
    }
    return;
  }
  switch (type) {
    case kSsh1SmsgStdoutData:
    case kSsh1SmsgStderrData:
      HandleSessionData();
      return;
    case kSsh1SmsgExitStatus:
      HandleExitStatus();
      return;
    case kSsh1MsgChannelData:
      HandleChannelData();
      return;
    case kSsh1MsgChannelClose:
    case kSsh1MsgChannelCloseConfirmation:
      HandleChannelClose(type);
      return;
    case kSsh1SmsgX11Open:
      HandleX11Open();
      return;
    default:
      // Replies nobody waits for and messages Talvine does not use.
      return;
  }
}

void TSSH1Connection::HandleSessionData() {
  const std::string_view data = context.packet->Incoming().GetStringView();
  std::lock_guard<std::mutex> guard(mutex);
  received.Append(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  changed.notify_all();
}

void TSSH1Connection::HandleExitStatus() {
  const int status = static_cast<int>(context.packet->Incoming().GetUint32());
  exitStatus = status;
  SendPacket(kSsh1CmsgExitConfirmation, [](SshBuffer&) {});
  // The server lets the session go on the confirmation; the disconnect
  // follows once it has had a moment to.
  std::this_thread::sleep_for(std::chrono::milliseconds(kExitLingerMs));
  try {
    SendPacket(kSshMsgDisconnect, [](SshBuffer& b) { b.PutString("NONE"); });
  } catch (const TException&) {
    // The server may have closed already; the session has ended anyway.
  }
  std::lock_guard<std::mutex> guard(mutex);
  sessionEnded = true;
  state = kClosedByPeer;
  changed.notify_all();
}

void TSSH1Connection::HandleChannelData() {
  SshBuffer& in = context.packet->Incoming();
  const int number = static_cast<int>(in.GetUint32());
  const std::string_view data = in.GetStringView();
  TChannelDataHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = channels.find(number);
    // A channel without a record has no reader: its data is dropped.
    if (it == channels.end() || it->second.closeSent || it->second.closeWanted) return;
    handler = it->second.handler;
    if (handler != nullptr) it->second.unconsumed += data.size();
  }
  if (handler != nullptr) handler->OnChannelData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void TSSH1Connection::HandleChannelClose(int type) {
  const int number = static_cast<int>(context.packet->Incoming().GetUint32());
  TChannelDataHandler* handler = nullptr;
  bool answer = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = channels.find(number);
    if (it == channels.end()) return;  // nothing of ours: no record, no answer
    if (type == kSsh1MsgChannelCloseConfirmation) {
      if (it->second.closeSent) channels.erase(it);
      return;
    }
    handler = it->second.handler;
    answer = !it->second.closeSent;
    channels.erase(it);
    changed.notify_all();  // a writer waiting for the channel's room
  }
  if (handler != nullptr) handler->OnChannelClose();
  if (answer) SendPacket(kSsh1MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(number)); });
  SendPacket(kSsh1MsgChannelCloseConfirmation, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(number)); });
}

void TSSH1Connection::HandleX11Open() {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t number = in.GetUint32();
  auto refuse = [&] {
    SendPacket(kSsh1MsgChannelOpenFailure, [&](SshBuffer& b) { b.PutUint32(number); });
  };
  if (!x11Requested || stopping.load() || hostConfig == nullptr) {
    refuse();
    return;
  }
  TX11Forwarder* forwarder = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    const int local = static_cast<int>(number);
    if (static_cast<int>(channels.size()) < kMaxServerChannels && channels.count(local) == 0) {
      Ssh1Channel& channel = channels[local];
      channel.serverNumber = local;
      auto created = std::make_unique<TX11Forwarder>(this, local, hostConfig->X11Address(), hostConfig->X11Port(),
                                                     x11Authorization);
      forwarder = created.get();
      channel.handler = forwarder;
      forwarders.push_back(std::move(created));
    }
  }
  if (forwarder == nullptr) {
    refuse();
    return;
  }
  SendPacket(kSsh1MsgChannelOpenConfirmation, [&](SshBuffer& b) {
    b.PutUint32(number);
    b.PutUint32(number);
  });
  forwarder->Start();
}

}  // namespace talvine
