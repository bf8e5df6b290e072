/*
 * Opens the SSH2 channels during the login phase on the caller's thread, then hands the connection
 * to its own thread through StartLoop. Each start method opens local channel 0 and sends its
 * requests: x11-req and pty-req are answered synchronously through ReadReply, while exec and
 * subsystem only count a pending reply for the dispatch code. ReadReply handles data, window
 * adjustments and global requests that arrive early with the same handlers the thread uses.
 * Channel records live in a map keyed by local number and are touched only under the mutex. Close
 * and Shutdown set the stopping flag and wake every waiter.
 */
#include "ssh/ssh2_connection.h"

#include <algorithm>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "foundation/secret.h"
#include "ssh/auth.h"
#include "ssh/terminal_modes.h"
#include "ssh/x11_auth.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

namespace {

// Runs the filler on an empty buffer and returns its bytes. Request-specific fields can then be
// appended raw after the common header.
std::string Encoded(const std::function<void(SshBuffer&)>& fill) {
  SshBuffer b;
  fill(b);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace

TSSH2Connection::TSSH2Connection(THostConfig* host, int screenIndex) : TSSHConnection(host, screenIndex, 2, 0) {}

TSSH2Connection::~TSSH2Connection() { Close(); }

void TSSH2Connection::Connect() {
  TTCPConnection::Connect();
  LoginSsh2();
}

// Skips transport noise and handles early traffic in place. It returns the first type from the
// global-request value up to 127. For example, a CHANNEL_SUCCESS ends the loop, while an unknown
// lower type gets UNIMPLEMENTED and reading goes on.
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
      // A server may send session data before it answers a request; it
      // waits for the consumer with the rest.
      case kSsh2MsgChannelData:
      case kSsh2MsgChannelExtendedData:
        HandleData(type);
        continue;
      case kSsh2MsgExtInfo:
        ReadExtInfo(context);
        continue;
      default:
        // The connection protocol's range (RFC 4250 4.1.2) is the caller's.
        if (type >= kSsh2MsgGlobalRequest && type <= 127) return type;
        context.packet->ReplyUnimplemented();
        continue;
    }
  }
}

// Only one open is in flight, so the confirmation's recipient is skipped. The record is added only
// after the confirmation, so a refused open leaves no record behind.
void TSSH2Connection::OpenChannel(const char* type, const std::string& extra, bool forwarded) {
  // The login phase reads the socket itself: never beside the connection's thread.
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (loopStarted) RaiseError("TSSH2Connection::OpenChannel. The connection's thread runs already.");
  }
  SendPacket(kSsh2MsgChannelOpen, [&](SshBuffer& b) {
    b.PutString(type);
    b.PutUint32(static_cast<uint32_t>(sessionLocalId));
    b.PutUint32(localWindowSize);
    b.PutUint32(kLocalMaxPacket);
    b.PutRaw(extra.data(), extra.size());
  });
  // Any reply but a confirmation raises, an OPEN_FAILURE included.
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelOpenConfirmation) {
    if (forwarded) RAISE_MSG(SSH2_CONNECT, reply);
    RAISE_MSG(SSH2_CHANNEL, reply);
  }
  SshBuffer& in = context.packet->Incoming();
  in.GetUint32();  // our own number
  sessionRemoteId = static_cast<int>(in.GetUint32());
  const uint32_t window = in.GetUint32();
  const uint32_t maxPacket = in.GetUint32();
  // Held to the end because AddChannel must run under the mutex.
  std::lock_guard<std::mutex> guard(mutex);
  TSshChannel& channel = AddChannel(sessionLocalId);
  channel.peerNumber = sessionRemoteId;
  channel.sendWindow = window;
  // A server announcing no limit still gets packets our peers accept.
  channel.maxPacket = std::clamp<uint32_t>(maxPacket, 1, kLocalMaxPacket);
  channel.windowSize = channel.receiveWindow = localWindowSize;
  channel.outgoing = std::make_unique<TSpoolBuffer>(kSessionSpoolMemory);
  state = kConnected;
}

// The session always takes local number 0. Numbers the server's channels get start at
// nextChannelNumber, which begins at 1.
void TSSH2Connection::OpenSession() {
  sessionLocalId = 0;
  OpenChannel("session", std::string(), false);
}

// The remote number and copies of the strings are captured by value, so the posted work does not
// depend on the caller's temporaries.
void TSSH2Connection::SendChannelRequest(const char* type, bool wantReply, const std::string& extra) {
  const int remote = sessionRemoteId;
  const std::string name = type;
  Post([this, remote, name, wantReply, extra] {
    SendPacket(kSsh2MsgChannelRequest, [&](SshBuffer& b) {
      b.PutUint32(static_cast<uint32_t>(remote));
      b.PutString(name);
      b.PutByte(wantReply ? 1 : 0);
      b.PutRaw(extra.data(), extra.size());
    });
  });
}

void TSSH2Connection::ExecCommand(const std::string& command) {
  OpenSession();
  SendChannelRequest("exec", true, Encoded([&](SshBuffer& b) { b.PutString(command); }));
  // HandleRequestReply consumes this count on the connection's thread and raises SSH2_SHELL on a
  // FAILURE.
  repliesAwaited++;
  sessionStarted = true;
  StartLoop();
}

void TSSH2Connection::StartSubsystem(const std::string& name) {
  OpenSession();
  SendChannelRequest("subsystem", true, Encoded([&](SshBuffer& b) { b.PutString(name); }));
  repliesAwaited++;
  sessionStarted = true;
  StartLoop();
}

// X11 is requested before the pty so both answers are read here. "shell" asks for no reply, so
// nothing is counted for it.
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
                       b.PutString(EncodeTerminalModes(true));
                     }));
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelSuccess) RAISE_MSG(SSH2_SHELL, reply);
  SendChannelRequest("shell", false, std::string());
  sessionStarted = true;
  StartLoop();
}

void TSSH2Connection::RequestX11() {
  if (hostConfig == nullptr || hostConfig->X11Address().empty()) return;
  // The server is given a fake cookie of this connection's own; every X11
  // channel must present it and gets the real one in its place.
  auto authorization = MakeX11Authorization(hostConfig->X11Address(), hostConfig->X11Port());
  std::string hex = X11CookieHex(authorization->fake);
  SendChannelRequest("x11-req", true, Encoded([&](SshBuffer& b) {
                       b.PutByte(0);  // not single-connection
                       b.PutString(authorization->fake.protocol);
                       b.PutString(hex);
                       b.PutUint32(0);
                     }));
  // The hex form of the fake cookie is cleared as soon as it has been encoded.
  WipeSecretText(hex);
  x11Authorization = std::move(authorization);
  const int reply = ReadReply();
  if (reply != kSsh2MsgChannelSuccess) RAISE_MSG(SSH2_SHELL, reply);
  // Set only after success; HandleChannelOpen refuses every x11 open while this is false.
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
  // The reader sees the end of the stream at the server's EOF rather than waiting for its CLOSE.
  endsAtEof = true;
  sessionStarted = true;
  StartLoop();
}

bool TSSH2Connection::SetTerminalSize(uint16_t newColumns, uint16_t newRows) {
  columns = newColumns;
  rows = newRows;
  // Before the session starts, or once it has ended, the size is only stored; the next pty-req
  // sends it.
  if (sessionStarted && State() == kConnected)
    SendChannelRequest("window-change", false, Encoded([&](SshBuffer& b) {
                         b.PutUint32(columns);
                         b.PutUint32(rows);
                         b.PutUint32(0);
                         b.PutUint32(0);
                       }));
  return true;
}

void TSSH2Connection::CloseSession() { CloseChannel(sessionLocalId); }

int TSSH2Connection::NextChannelNumber() {
  std::lock_guard<std::mutex> guard(mutex);
  return nextChannelNumber;
}

TSshChannel* TSSH2Connection::FindChannel(int localNumber) {
  auto it = channels.find(localNumber);
  return it == channels.end() ? nullptr : it->second.get();
}

// Replaces any record already stored under the same number.
TSshChannel& TSSH2Connection::AddChannel(int localNumber) {
  auto& slot = channels[localNumber];
  slot = std::make_unique<TSshChannel>();
  slot->localNumber = localNumber;
  return *slot;
}

void TSSH2Connection::Shutdown() {
  stopping = true;
  TSSHConnection::Shutdown();
  // Notifying under the lock keeps a waiter that has just checked the stopping flag from missing
  // the wake-up.
  std::lock_guard<std::mutex> guard(mutex);
  changed.notify_all();
}

void TSSH2Connection::Close() {
  stopping = true;
  // The loop thread ends before the forwarders stop, since they belong to it until then; the
  // socket closes last.
  EndLoopThread(loop, [this] {
    std::lock_guard<std::mutex> guard(mutex);
    changed.notify_all();
  });
  StopForwarders();
  TTCPConnection::Close();
}

}  // namespace talvine

