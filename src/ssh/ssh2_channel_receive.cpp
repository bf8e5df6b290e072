// What the server sends after the login, dispatched by message type on the
// connection's own thread: channel data into bounded buffers or to the
// channel's handler, windows, requests, and the end of channels.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "ssh/auth.h"
#include "ssh/ssh2_connection.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

namespace {

// Channel windows may not exceed 2^32 - 1 (RFC 4254, 5.2).
uint64_t Raised(uint64_t window, uint32_t count) { return std::min<uint64_t>(window + count, UINT32_MAX); }

// Reasons of RFC 4254, 5.1.
constexpr uint32_t kOpenProhibited = 1;
constexpr uint32_t kOpenResourceShortage = 4;

}  // namespace

void TSSH2Connection::DispatchPacket(int type) {
  switch (type) {
    case kSsh2MsgIgnore:
    case kSsh2MsgDebug:
    case kSsh2MsgKexinit:
      return;
    case kSsh2MsgChannelSuccess:
    case kSsh2MsgChannelFailure:
      HandleRequestReply(type);
      return;
    case kSsh2MsgChannelOpenConfirmation:
    case kSsh2MsgChannelOpenFailure:
      HandleOpenReply(type);
      return;
    case kSsh2MsgGlobalRequest:
      HandleGlobalRequest();
      return;
    case kSsh2MsgChannelOpen:
      HandleChannelOpen();
      return;
    case kSsh2MsgChannelWindowAdjust:
      HandleWindowAdjust();
      return;
    case kSsh2MsgChannelData:
    case kSsh2MsgChannelExtendedData:
      HandleData(type);
      return;
    case kSsh2MsgChannelEof:
      HandleClose(true);
      return;
    case kSsh2MsgChannelClose:
      HandleClose(false);
      return;
    case kSsh2MsgChannelRequest:
      HandleChannelRequest();
      return;
    case kSsh2MsgExtInfo:
      // Some servers send it after every key re-exchange.
      ReadExtInfo(context);
      return;
    default:
      // Nothing this phase takes: the server learns so and goes on.
      context.packet->ReplyUnimplemented();
  }
}

void TSSH2Connection::DispatchNextPacket() { DispatchPacket(context.packet->ReadPacket()); }

void TSSH2Connection::HandleData(int type) {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  if (type == kSsh2MsgChannelExtendedData) {
    const uint32_t stream = in.GetUint32();
    if (stream != 1) RAISE_MSG(SSH2_GET_EXTENDED_DATA_STREAM, static_cast<int>(stream));
  }
  const std::string_view data = in.GetStringView();
  const auto length = static_cast<uint32_t>(data.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  TChannelDataHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(static_cast<int>(recipient));
    // A channel without a record has no reader left; its data is dropped.
    if (channel == nullptr) return;
    // What the window does not allow would have to be kept without bound.
    if (length > channel->receiveWindow) RAISE_MSG(SSH2_WINDOW_EXCEEDED, static_cast<int>(recipient));
    channel->receiveWindow -= length;
    if (channel->closeWanted || channel->closeSent || channel->endTold) {
      channel->consumed += length;  // no one takes it any more
      return;
    }
    if (channel->handler == nullptr) {
      channel->received.Append(bytes, length);
      if (static_cast<int>(recipient) == sessionLocalId) bytesReceived += length;
      changed.notify_all();
      return;
    }
    handler = channel->handler;
  }
  handler->OnChannelData(bytes, length);
}

void TSSH2Connection::HandleRequestReply(int type) {
  const uint32_t recipient = context.packet->Incoming().GetUint32();
  {
    std::lock_guard<std::mutex> guard(mutex);
    TSshChannel* channel = FindChannel(static_cast<int>(recipient));
    if (channel != nullptr && static_cast<int>(recipient) != sessionLocalId) {
      // The caller waiting for the answer of a further channel's request.
      if (channel->repliesAwaited > 0) {
        channel->repliesAwaited--;
        if (type == kSsh2MsgChannelFailure) channel->requestRefused = true;
        changed.notify_all();
      }
      return;
    }
  }
  if (repliesAwaited == 0) return;
  // The server refused the session's command or subsystem.
  if (type == kSsh2MsgChannelFailure) RAISE_MSG(SSH2_SHELL, type);
  repliesAwaited--;
}

void TSSH2Connection::HandleOpenReply(int type) {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  std::lock_guard<std::mutex> guard(mutex);
  TSshChannel* channel = FindChannel(static_cast<int>(recipient));
  // Only a channel we are opening may be answered.
  if (channel == nullptr || !channel->opening) RAISE_MSG(SSH2_GET_TYPE, type);
  if (type == kSsh2MsgChannelOpenConfirmation) {
    channel->peerNumber = static_cast<int>(in.GetUint32());
    channel->sendWindow = in.GetUint32();
    channel->maxPacket = std::clamp<uint32_t>(in.GetUint32(), 1, kLocalMaxPacket);
  } else {
    const uint32_t reason = in.GetUint32();
    std::string text(in.GetStringView().substr(0, 256));
    if (text.empty()) text = FormatText("reason %u", reason);
    channel->openFailed = true;
    channel->openFailure = text;
    // Nothing is ever sent on it: the record goes once the caller lets go.
    channel->closeSent = channel->closeReceived = true;
  }
  channel->opening = false;
  changed.notify_all();
}

void TSSH2Connection::HandleWindowAdjust() {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  const uint32_t count = in.GetUint32();
  std::lock_guard<std::mutex> guard(mutex);
  TSshChannel* channel = FindChannel(static_cast<int>(recipient));
  if (channel != nullptr) {
    channel->sendWindow = Raised(channel->sendWindow, count);
  } else if (recipient != static_cast<uint32_t>(sessionLocalId) &&
             recipient >= static_cast<uint32_t>(nextChannelNumber)) {
    // A channel that was ended may still be adjusted; one never opened not.
    RaiseError("TSSH2Connection::GetBuffer. Unknown channel code: %d.", static_cast<int>(recipient));
  }
}

void TSSH2Connection::HandleClose(bool eof) {
  const uint32_t recipient = context.packet->Incoming().GetUint32();
  TChannelDataHandler* handler = nullptr;
  TSshChannel* channel = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    channel = FindChannel(static_cast<int>(recipient));
    if (channel == nullptr) return;
    if (eof) {
      channel->eofReceived = true;
      // A forwarded channel ends with the server's EOF as with its CLOSE.
      if (channel->handler != nullptr) channel->closeWanted = true;
    } else {
      channel->closeReceived = true;
    }
    if (channel->handler != nullptr && !channel->endTold) {
      channel->endTold = true;
      handler = channel->handler;
    }
    changed.notify_all();
  }
  if (handler != nullptr) handler->OnChannelClose();
  // The server waits for our CLOSE before it lets the channel go.
  if (!eof) SendChannelClose(*channel);
}

void TSSH2Connection::HandleChannelRequest() {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t recipient = in.GetUint32();
  const std::string_view type = in.GetStringView();
  const bool wantReply = in.GetByte() != 0;
  int status = -1;
  std::string signal;
  if (type == "exit-status") {
    status = static_cast<int>(in.GetUint32());
    if (recipient == static_cast<uint32_t>(sessionLocalId)) exitStatus = status;
  } else if (type == "exit-signal") {
    // A name without "SIG" (RFC 4254 6.10); shown to the user, so bounded
    // and printable only.
    for (const char c : in.GetStringView().substr(0, 32))
      if (c > 0x20 && c < 0x7f) signal += c;
    if (signal.empty()) signal = "?";
  }
  int peer = -1;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!signal.empty() && recipient == static_cast<uint32_t>(sessionLocalId)) exitSignal = signal;
    if (TSshChannel* channel = FindChannel(static_cast<int>(recipient))) {
      if (status >= 0) channel->exitStatus = status;
      if (!channel->closeSent) peer = channel->peerNumber;
    }
  }
  if (!wantReply) return;
  if (peer < 0) return;
  SendPacket(kSsh2MsgChannelFailure, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(peer)); });
}

std::string TSSH2Connection::ExitSignal() {
  std::lock_guard<std::mutex> guard(mutex);
  return exitSignal;
}

void TSSH2Connection::HandleGlobalRequest() {
  SshBuffer& in = context.packet->Incoming();
  in.GetStringView();
  if (in.GetByte() == 0) return;
  SendPacket(kSsh2MsgRequestFailure, [](SshBuffer&) {});
}

void TSSH2Connection::HandleChannelOpen() {
  SshBuffer& in = context.packet->Incoming();
  const std::string type(in.GetStringView());
  const uint32_t peer = in.GetUint32();
  const uint32_t window = in.GetUint32();
  const uint32_t maxPacket = in.GetUint32();
  auto refuse = [&](uint32_t reason) {
    SendPacket(kSsh2MsgChannelOpenFailure, [&](SshBuffer& b) {
      b.PutUint32(peer);
      b.PutUint32(reason);
      b.PutString("");
      b.PutString("");
    });
  };
  // Only X11 connections we asked for reach the local X server.
  if (type != "x11" || !x11Requested || stopping.load() || hostConfig == nullptr) {
    refuse(kOpenProhibited);
    return;
  }
  int local = 0;
  TX11Forwarder* forwarder = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Each channel may hold a window's worth of data: their number is
    // bounded too.
    if (static_cast<int>(channels.size()) > kMaxServerChannels) {
      forwarder = nullptr;
    } else {
      local = nextChannelNumber++;
      TSshChannel& channel = AddChannel(local);
      channel.peerNumber = static_cast<int>(peer);
      channel.sendWindow = window;
      channel.maxPacket = std::clamp<uint32_t>(maxPacket, 1, kLocalMaxPacket);
      channel.windowSize = channel.receiveWindow = kForwardedWindow;
      channel.outgoing = std::make_unique<TSpoolBuffer>();
      auto created = std::make_unique<TX11Forwarder>(this, local, hostConfig->X11Address(), hostConfig->X11Port(),
                                                     x11Authorization);
      forwarder = created.get();
      channel.handler = forwarder;
      forwarders.push_back(std::move(created));
    }
  }
  if (forwarder == nullptr) {
    refuse(kOpenResourceShortage);
    return;
  }
  SendPacket(kSsh2MsgChannelOpenConfirmation, [&](SshBuffer& b) {
    b.PutUint32(peer);
    b.PutUint32(static_cast<uint32_t>(local));
    b.PutUint32(kForwardedWindow);
    b.PutUint32(kForwardedMaxPacket);
  });
  // Started once confirmed: nothing may be sent on the channel before.
  forwarder->Start();
}

}  // namespace talvine
