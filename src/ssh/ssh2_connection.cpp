#include "ssh/ssh2_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "ssh/channel.h"
#include "ssh/secret.h"
#include "ssh/x11_auth.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

TSSH2Connection::TSSH2Connection(THostConfig* host, int screenIndex) : TSSHConnection(host, screenIndex, 2, 0) {}

TSSH2Connection::~TSSH2Connection() { StopForwarders(); }

void TSSH2Connection::Connect() {
  TTCPConnection::Connect();
  LoginSsh2();
}

void TSSH2Connection::SendLocked(uint8_t type, const std::function<void(SshBuffer&)>& fill) {
  SshPacketLayer& layer = *context.packet;
  for (;;) {
    {
      TPacketSendGuard guard;
      // A key exchange in progress admits no channel messages; the lock is
      // let go meanwhile so that the exchange can send.
      if (layer.kexDone.load() != 0) {
        layer.BeginPacket(type);
        fill(layer.Outgoing());
        layer.SendPacket();
        layer.FlushOutput();
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TSSH2Connection::SendWindowAdjust(int remote, uint32_t count) {
  SendLocked(kSsh2MsgChannelWindowAdjust, [&](SshBuffer& b) {
    b.PutUint32(static_cast<uint32_t>(remote));
    b.PutUint32(count);
  });
}

void TSSH2Connection::SendChannelData(int remote, const uint8_t* data, uint32_t length) {
  SendLocked(kSsh2MsgChannelData, [&](SshBuffer& b) {
    b.PutUint32(static_cast<uint32_t>(remote));
    b.PutBytes(data, length);
  });
}

int TSSH2Connection::ReadReply() {
  for (;;) {
    const int type = context.packet->ReadPacket();
    switch (type) {
      case kSsh2MsgIgnore:
      case kSsh2MsgDebug:
      case kSsh2MsgKexinit:
        continue;
      case kSsh2MsgGlobalRequest:
        HandleGlobalRequest();
        continue;
      case kSsh2MsgChannelWindowAdjust:
        HandleWindowAdjust();
        continue;
      default:
        return type;
    }
  }
}

void TSSH2Connection::OpenChannel(const char* type, const std::string& extra, bool forwarded) {
  SshPacketLayer& layer = *context.packet;
  SendLocked(kSsh2MsgChannelOpen, [&](SshBuffer& b) {
    b.PutString(type);
    b.PutUint32(static_cast<uint32_t>(sessionLocalId));
    b.PutUint32(localWindowSize);
    b.PutUint32(kLocalMaxPacket);
    b.PutRaw(extra.data(), extra.size());
  });
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelOpenConfirmation) {
    if (forwarded) RAISE_MSG(SSH2_CONNECT, reply);
    RAISE_MSG(SSH2_CHANNEL, reply);
  }
  SshBuffer& in = layer.Incoming();
  in.GetUint32();  // our own number
  sessionRemoteId = static_cast<int>(in.GetUint32());
  {
    std::lock_guard<std::mutex> guard(windowMutex);
    sessionSendWindow = in.GetUint32();
    // A server announcing no limit still gets packets our peers accept.
    sessionMaxPacket = std::clamp<uint32_t>(in.GetUint32(), 1, kLocalMaxPacket);
    sessionCloseSent = false;
  }
  unacknowledged = 0;
  state = kConnected;
}

void TSSH2Connection::OpenSession() {
  sessionLocalId = 0;
  OpenChannel("session", std::string(), false);
}

void TSSH2Connection::CloseSession() {
  {
    std::lock_guard<std::mutex> guard(windowMutex);
    if (sessionCloseSent) return;
    sessionCloseSent = true;
  }
  SendLocked(kSsh2MsgChannelClose, [&](SshBuffer& b) { b.PutUint32(static_cast<uint32_t>(sessionRemoteId)); });
  // What the server still sends before its CLOSE is no longer wanted.
  std::lock_guard<std::mutex> read(readMutex);
  while (State() == kConnected) {
    DispatchPacket(nullptr, 0);
    pending.clear();
    pendingBytes = 0;
  }
}

void TSSH2Connection::SendChannelRequest(const char* type, bool wantReply, const std::string& extra) {
  SendLocked(kSsh2MsgChannelRequest, [&](SshBuffer& b) {
    b.PutUint32(static_cast<uint32_t>(sessionRemoteId));
    b.PutString(type);
    b.PutByte(wantReply ? 1 : 0);
    b.PutRaw(extra.data(), extra.size());
  });
}

namespace {

std::string Encoded(const std::function<void(SshBuffer&)>& fill) {
  SshBuffer b;
  fill(b);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace

void TSSH2Connection::ExecCommand(const std::string& command) {
  OpenSession();
  SendChannelRequest("exec", true, Encoded([&](SshBuffer& b) { b.PutString(command); }));
  repliesAwaited++;
  sessionStarted = true;
}

void TSSH2Connection::StartSubsystem(const std::string& name) {
  OpenSession();
  SendChannelRequest("subsystem", true, Encoded([&](SshBuffer& b) { b.PutString(name); }));
  repliesAwaited++;
  sessionStarted = true;
}

void TSSH2Connection::StartShell() {
  OpenSession();
  RequestX11();
  const std::string term = hostConfig ? hostConfig->Term() : std::string();
  SendChannelRequest("pty-req", true, Encoded([&](SshBuffer& b) {
                       b.PutString(term);
                       b.PutUint32(columns);
                       b.PutUint32(rows);
                       b.PutUint32(0);
                       b.PutUint32(0);
                       b.PutString("");
                     }));
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelSuccess) RAISE_MSG(SSH2_SHELL, reply);
  SendChannelRequest("shell", false, std::string());
  sessionStarted = true;
}

void TSSH2Connection::RequestX11() {
  if (hostConfig == nullptr || hostConfig->X11Address().empty()) return;
  // The server is given a fake cookie of this connection's own; every X11
  // channel must present it and gets the real one in its place.
  auto authorization = std::make_shared<TX11Authorization>();
  authorization->fake = MakeFakeX11Cookie();
  authorization->real = FindXauthCookie(X11DisplayName(hostConfig->X11Address(), hostConfig->X11Port()));
  std::string hex;
  hex.reserve(2 * authorization->fake.data.size());  // no stray copies to wipe
  for (uint8_t byte : authorization->fake.data) hex += FormatText("%02x", byte);
  SendChannelRequest("x11-req", true, Encoded([&](SshBuffer& b) {
                       b.PutByte(0);  // not single-connection
                       b.PutString(authorization->fake.protocol);
                       b.PutString(hex);
                       b.PutUint32(0);
                     }));
  WipeSecretText(hex);
  x11Authorization = std::move(authorization);
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelSuccess) RAISE_MSG(SSH2_SHELL, reply);
  x11Requested = true;
}

void TSSH2Connection::OpenDirectTcpip(const std::string& host, int port) {
  sessionLocalId = 0;
  OpenChannel("direct-tcpip", Encoded([&](SshBuffer& b) {
                b.PutString(host);
                b.PutUint32(static_cast<uint32_t>(port));
                b.PutString("unknown");
                b.PutUint32(666);
              }),
              true);
  {
    TLockGuard guard(channelLock);
    auto record = std::make_unique<TSshChannel>();
    record->localNumber = 0;
    record->peerNumber = sessionRemoteId;
    record->sendWindow = 32768;
    record->maxPacket = kForwardedMaxPacket;
    channels[0] = std::move(record);
  }
  sessionStarted = true;
}

bool TSSH2Connection::SetTerminalSize(uint16_t newColumns, uint16_t newRows) {
  columns = newColumns;
  rows = newRows;
  if (sessionStarted && State() == kConnected)
    SendChannelRequest("window-change", false, Encoded([&](SshBuffer& b) {
                         b.PutUint32(columns);
                         b.PutUint32(rows);
                         b.PutUint32(0);
                         b.PutUint32(0);
                       }));
  return true;
}

bool TSSH2Connection::WaitForData(int64_t microseconds) {
  if (pendingBytes.load() > 0) return true;
  return TTCPConnection::WaitForData(microseconds);
}

void TSSH2Connection::StopForwarders() {
  stopping = true;
  {
    std::lock_guard<std::mutex> guard(windowMutex);
    windowRaised.notify_all();
  }
  std::vector<std::unique_ptr<TX11Forwarder>> ending;
  {
    TLockGuard guard(channelLock);
    ending.swap(forwarders);
  }
  for (auto& forwarder : ending) forwarder->Stop();
}

void TSSH2Connection::Close() {
  StopForwarders();
  TTCPConnection::Close();
}

}  // namespace talvine
