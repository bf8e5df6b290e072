// What the server sends after the login: session data for the caller,
// forwarded channels' data for their handlers, windows, requests and the
// end of channels.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "ssh/channel.h"
#include "ssh/ssh2_connection.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

namespace {

// Channel windows may not exceed 2^32 - 1 (RFC 4254, 5.2).
uint32_t Raised(uint64_t window, uint32_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(window + count, UINT32_MAX));
}

// Reason 1 of RFC 4254, 5.1: administratively prohibited.
constexpr uint32_t kOpenProhibited = 1;

}  // namespace

int TSSH2Connection::GetBuffer(void* buffer, int size, bool raw) {
  if (raw) return ReadRaw(buffer, size);
  auto* out = static_cast<uint8_t*>(buffer);
  std::lock_guard<std::mutex> read(readMutex);
  if (out != nullptr && !pending.empty()) {
    const size_t n = std::min(pending.size(), static_cast<size_t>(std::max(size, 0)));
    std::memcpy(out, pending.data(), n);
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n));
    pendingBytes = pending.size();
    return static_cast<int>(n);
  }
  for (;;) {
    if (State() != kConnected) return 0;
    const int n = DispatchPacket(out, size);
    if (n > 0 || out == nullptr) return n;
    // Only an empty hand-back when nothing else is at hand, so that a
    // caller gathering output does not wait on a window adjustment.
    if (!TTCPConnection::WaitForData(0)) return 0;
  }
}

int TSSH2Connection::ReadRaw(void* buffer, int size) {
  // While a stream flows the bytes are already there: take them without
  // the wait (and its poll) that an idle connection needs.
  if (proxy == nullptr && size > 0 && Socket() != kNoSocket && !IsShutDown()) {
    ssize_t n;
    do {
      n = recv(Socket(), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<int>(n);
  }
  return TTCPConnection::GetBuffer(buffer, size, true);
}

int TSSH2Connection::ReadOnePacket() {
  try {
    return context.packet->ReadPacket();
  } catch (const TException&) {
    // The stream ended (the server went, or the session was shut down):
    // a clean end rather than an error.
    if (State() == kConnected) throw;
    return 0;
  }
}

int TSSH2Connection::DispatchPacket(uint8_t* buffer, int size) {
  if (!deferredError.empty()) RaiseError("%s", deferredError.c_str());
  const int type = ReadOnePacket();
  switch (type) {
    case 0:
      EndSession();
      return 0;
    case kSsh2MsgIgnore:
    case kSsh2MsgDebug:
    case kSsh2MsgKexinit:
      return 0;
    case kSsh2MsgChannelSuccess:
      if (repliesAwaited > 0) repliesAwaited--;
      return 0;
    case kSsh2MsgChannelFailure:
      // The server refused the command or subsystem.
      if (repliesAwaited > 0) RAISE_MSG(SSH2_SHELL, type);
      return 0;
    case kSsh2MsgGlobalRequest:
      HandleGlobalRequest();
      return 0;
    case kSsh2MsgChannelOpen:
      HandleChannelOpen();
      return 0;
    case kSsh2MsgChannelWindowAdjust:
      HandleWindowAdjust();
      return 0;
    case kSsh2MsgChannelData:
    case kSsh2MsgChannelExtendedData: {
      int copied = 0;
      HandleData(type, buffer, size, &copied);
      return copied;
    }
    case kSsh2MsgChannelEof:
      HandleClose(true);
      return 0;
    case kSsh2MsgChannelClose:
      HandleClose(false);
      return 0;
    case kSsh2MsgChannelRequest:
      HandleChannelRequest();
      return 0;
    default:
      RAISE_MSG(SSH2_GET_TYPE, type);
  }
}

void TSSH2Connection::HandleData(int type, uint8_t* buffer, int size, int* copied) {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  if (type == kSsh2MsgChannelExtendedData) {
    const uint32_t stream = in.GetUint32();
    if (stream != 1) RAISE_MSG(SSH2_GET_EXTENDED_DATA_STREAM, static_cast<int>(stream));
  }
  const std::string_view data = in.GetStringView();
  const auto length = static_cast<uint32_t>(data.size());
  if (recipient == static_cast<uint32_t>(sessionLocalId)) {
    bytesReceived += length;
    if (buffer != nullptr) {
      if (static_cast<uint32_t>(size) < length) RAISE_MSG(SSH2_GET_SIZE, size, static_cast<int>(length));
      std::memcpy(buffer, data.data(), length);
      *copied = static_cast<int>(length);
    } else {
      pending.insert(pending.end(), data.begin(), data.end());
      pendingBytes = pending.size();
    }
    ReplenishSessionWindow(length);
    return;
  }
  TChannelDataHandler* handler = nullptr;
  int peer = 0;
  {
    TLockGuard guard(channelLock);
    auto it = channels.find(static_cast<int>(recipient));
    // A channel without a record has no reader left; its data is dropped.
    if (it == channels.end()) return;
    handler = it->second->handler;
    peer = it->second->peerNumber;
  }
  if (handler != nullptr) handler->OnChannelData(reinterpret_cast<const uint8_t*>(data.data()), length);
  if (length > 0) SendWindowAdjust(peer, length);
}

void TSSH2Connection::ReplenishSessionWindow(uint32_t length) {
  unacknowledged += length;
  if (unacknowledged < localWindowSize / 2) return;
  {
    std::lock_guard<std::mutex> guard(windowMutex);
    if (sessionCloseSent) return;
  }
  SendWindowAdjust(sessionRemoteId, unacknowledged);
  unacknowledged = 0;
}

void TSSH2Connection::HandleWindowAdjust() {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  const uint32_t count = in.GetUint32();
  if (recipient == static_cast<uint32_t>(sessionLocalId)) {
    std::lock_guard<std::mutex> guard(windowMutex);
    sessionSendWindow = Raised(sessionSendWindow, count);
  }
  {
    TLockGuard guard(channelLock);
    auto it = channels.find(static_cast<int>(recipient));
    if (it != channels.end()) {
      TLockGuard record(it->second->lock);
      it->second->sendWindow = Raised(it->second->sendWindow, count);
    } else if (recipient != static_cast<uint32_t>(sessionLocalId) &&
               (recipient >= static_cast<uint32_t>(nextChannelNumber))) {
      // A channel that was ended may still be adjusted; one never opened not.
      RaiseError("TSSH2Connection::GetBuffer. Unknown channel code: %d.", static_cast<int>(recipient));
    }
  }
  std::lock_guard<std::mutex> guard(windowMutex);
  windowRaised.notify_all();
}

void TSSH2Connection::HandleClose(bool eof) {
  const uint32_t recipient = context.packet->Incoming().GetUint32();
  if (recipient == static_cast<uint32_t>(sessionLocalId)) {
    if (!eof) EndSession();
    return;
  }
  TChannelDataHandler* handler = nullptr;
  {
    TLockGuard guard(channelLock);
    auto it = channels.find(static_cast<int>(recipient));
    if (it == channels.end()) return;
    handler = it->second->handler;
  }
  if (handler != nullptr) handler->OnChannelClose();
  // The server waits for our CLOSE before it lets the channel go.
  RemoveChannel(static_cast<int>(recipient), true);
}

void TSSH2Connection::RemoveChannel(int localNumber, bool sendClose) {
  int peer = 0;
  {
    TLockGuard guard(channelLock);
    auto it = channels.find(localNumber);
    if (it == channels.end()) return;
    peer = it->second->peerNumber;
    channels.erase(it);
    if (!sendClose || !closeSent.insert(localNumber).second) return;
  }
  if (State() == kConnected)
    SendLocked(kSsh2MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
}

void TSSH2Connection::EndChannel(int localNumber) {
  if (localNumber == sessionLocalId) return;
  try {
    RemoveChannel(localNumber, true);
  } catch (const TException&) {
    // The connection is going; the server forgets the channel with it.
  }
}

void TSSH2Connection::EndSession() {
  std::vector<TChannelDataHandler*> handlers;
  {
    TLockGuard guard(channelLock);
    for (auto& [number, record] : channels)
      if (record->handler) handlers.push_back(record->handler);
    channels.clear();
  }
  for (TChannelDataHandler* handler : handlers) handler->OnChannelClose();
  bool closeNeeded = false;
  {
    std::lock_guard<std::mutex> guard(windowMutex);
    closeNeeded = !sessionCloseSent && State() == kConnected;
    sessionCloseSent = true;
  }
  if (closeNeeded) {
    try {
      SendLocked(kSsh2MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(sessionRemoteId)); });
    } catch (const TException&) {
      // The server may have gone already.
    }
  }
  state = kClosedByPeer;
  std::lock_guard<std::mutex> guard(windowMutex);
  windowRaised.notify_all();
}

void TSSH2Connection::HandleChannelRequest() {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  const std::string_view type = in.GetStringView();
  const bool wantReply = in.GetByte() != 0;
  if (type == "exit-status" && recipient == static_cast<uint32_t>(sessionLocalId))
    exitStatus = static_cast<int>(in.GetUint32());
  if (!wantReply) return;
  int peer = -1;
  if (recipient == static_cast<uint32_t>(sessionLocalId)) {
    peer = sessionRemoteId;
  } else {
    TLockGuard guard(channelLock);
    auto it = channels.find(static_cast<int>(recipient));
    if (it != channels.end()) peer = it->second->peerNumber;
  }
  if (peer < 0) return;
  SendLocked(kSsh2MsgChannelFailure, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
}

void TSSH2Connection::HandleGlobalRequest() {
  SshBuffer& in = context.packet->Incoming();
  in.GetStringView();
  if (in.GetByte() == 0) return;
  SendLocked(kSsh2MsgRequestFailure, [](SshBuffer&) {});
}

void TSSH2Connection::HandleChannelOpen() {
  SshBuffer& in = context.packet->Incoming();
  const std::string type(in.GetStringView());
  const uint32_t peer = in.GetUint32();
  const uint32_t window = in.GetUint32();
  const uint32_t maxPacket = in.GetUint32();
  // Only X11 connections we asked for reach the local X server.
  if (type != "x11" || !x11Requested || stopping.load() || hostConfig == nullptr) {
    SendLocked(kSsh2MsgChannelOpenFailure, [&](SshBuffer& b) {
      b.PutUint32(peer);
      b.PutUint32(kOpenProhibited);
      b.PutString("");
      b.PutString("");
    });
    return;
  }
  int local = 0;
  TX11Forwarder* forwarder = nullptr;
  {
    TLockGuard guard(channelLock);
    local = nextChannelNumber++;
    auto record = std::make_unique<TSshChannel>();
    record->localNumber = local;
    record->peerNumber = static_cast<int>(peer);
    record->sendWindow = window;
    record->maxPacket = std::clamp<uint32_t>(maxPacket, 1, kLocalMaxPacket);
    auto created = std::make_unique<TX11Forwarder>(this, local, hostConfig->X11Address(), hostConfig->X11Port(),
                                                   x11Authorization);
    forwarder = created.get();
    record->handler = forwarder;
    channels[local] = std::move(record);
    forwarders.push_back(std::move(created));
  }
  SendLocked(kSsh2MsgChannelOpenConfirmation, [&](SshBuffer& b) {
    b.PutUint32(peer);
    b.PutUint32(static_cast<uint32_t>(local));
    b.PutUint32(localWindowSize);
    b.PutUint32(kForwardedMaxPacket);
  });
  // Started once confirmed: nothing may be sent on the channel before.
  forwarder->Start();
}

}  // namespace talvine
