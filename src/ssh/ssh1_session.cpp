// Starting the SSH1 session (shell, command or forwarded stream) and the
// side of the connection other threads use: they take what the server
// sent and queue data for the connection's own thread.
#include <algorithm>
#include <chrono>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "foundation/secret.h"
#include "ssh/ssh1_connection.h"
#include "ssh/terminal_modes.h"
#include "ssh/x11_auth.h"
#include "ssh/x11_forwarder.h"

namespace talvine {

TSSH1Connection::TSSH1Connection(THostConfig* host, int screenIndex) : TSSHConnection(host, screenIndex, 1, 5) {}

TSSH1Connection::~TSSH1Connection() { Close(); }

void TSSH1Connection::SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill) {
  SshPacketLayer& layer = *context.packet;
  layer.BeginPacket(type);
  fill(layer.Outgoing());
  layer.SendPacket();
  layer.FlushOutput();
}

bool TSSH1Connection::SetTerminalSize(uint16_t newColumns, uint16_t newRows) {
  columns = newColumns;
  rows = newRows;
  if (!sessionStarted) return true;  // the pty request carries it
  if (forwardMode) return false;
  // A later size goes out from the connection's own thread, as all sending does.
  Post([this, newColumns, newRows] {
    SendPacket(kSsh1CmsgWindowSize, [&](SshBuffer& b) {
      b.PutUint32(newRows);
      b.PutUint32(newColumns);
      b.PutUint32(0);
      b.PutUint32(0);
    });
  });
  return true;
}

void TSSH1Connection::StartShell() {
  RequestX11();
  const std::string term = hostConfig ? hostConfig->Term() : std::string();
  SendPacket(kSsh1CmsgRequestPty, [&](SshBuffer& b) {
    b.PutString(term);
    b.PutUint32(rows);
    b.PutUint32(columns);
    b.PutUint32(0);
    b.PutUint32(0);
    const std::string modes = EncodeTerminalModes(false);
    b.PutRaw(modes.data(), modes.size());
  });
  context.packet->ReadPacket();  // a server without a pty still runs the shell
  SendPacket(kSsh1CmsgExecShell, [](SshBuffer&) {});
  sessionStarted = true;
  state = kConnected;
  if (!forwardMode) StartLoop();
}

void TSSH1Connection::ExecCommand(const std::string& command) {
  SendPacket(kSsh1CmsgExecCmd, [&](SshBuffer& b) { b.PutString(command); });
  sessionStarted = true;
  state = kConnected;
  StartLoop();
}

void TSSH1Connection::RequestX11() {
  if (hostConfig == nullptr || hostConfig->X11Address().empty()) return;
  // The server is given a fake cookie of this connection's own; every X11
  // channel must present it and gets the real one in its place.
  auto authorization = MakeX11Authorization(hostConfig->X11Address(), hostConfig->X11Port());
  std::string hex = X11CookieHex(authorization->fake);
  SendPacket(kSsh1CmsgX11RequestForwarding, [&](SshBuffer& b) {
    b.PutString(authorization->fake.protocol);
    b.PutString(hex);
    b.PutUint32(0);  // screen
  });
  WipeSecretText(hex);
  x11Authorization = std::move(authorization);
  const int reply = context.packet->ReadPacket();
  if (reply != kSsh1SmsgSuccess) RAISE_MSG(SSH2_SHELL, reply);
  x11Requested = true;
}

void TSSH1Connection::OpenDirectTcpip(const std::string& host, int port) {
  // The server takes port requests only within the interactive session.
  forwardMode = true;
  StartShell();
  SendPacket(kSsh1MsgPortOpen, [&](SshBuffer& b) {
    b.PutUint32(0);
    b.PutString(host);
    b.PutUint32(static_cast<uint32_t>(port));
    b.PutString("no originator");
  });
  for (;;) {
    const int type = context.packet->ReadPacket();
    if (type == kSsh1SmsgFailure || type == kSsh1MsgChannelOpenFailure) RAISE_MSG(SSH1_CONNECT);
    if (type != kSsh1MsgChannelOpenConfirmation) continue;  // the shell's output is not wanted
    SshBuffer& in = context.packet->Incoming();
    if (in.GetUint32() != 0) continue;  // not our channel
    std::lock_guard<std::mutex> guard(mutex);
    streamServerChannel = static_cast<int>(in.GetUint32());
    break;
  }
  StartLoop();
}

int TSSH1Connection::GetBuffer(void* buffer, int size, bool raw) {
  if (raw) return GetRawBuffer(buffer, size);
  if (size <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!received.Empty()) {
      const bool wasFull = ReceiveFull();
      const size_t n = received.Take(static_cast<uint8_t*>(buffer), static_cast<size_t>(size));
      if (wasFull && !ReceiveFull()) wake.Fire();  // the loop reads the socket again
      return static_cast<int>(n);
    }
    if (!loopStarted || loopEnded || sessionEnded || stopping.load()) {
      // Everything the server sent has been taken: now the end shows.
      state = kClosedByPeer;
      RaiseLoopErrorOnce(lock);
      return 0;
    }
    changed.wait(lock);
  }
}

bool TSSH1Connection::WaitForData(int64_t microseconds) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!loopStarted) {
    lock.unlock();
    return TTCPConnection::WaitForData(microseconds);
  }
  auto ready = [&] { return !received.Empty() || loopEnded || sessionEnded || stopping.load(); };
  if (microseconds < 0) {
    changed.wait(lock, ready);
    return true;
  }
  return changed.wait_for(lock, std::chrono::microseconds(microseconds), ready);
}

void TSSH1Connection::PutBuffer(const void* data, int length, bool raw) {
  if (raw) {
    TTCPConnection::PutBuffer(data, length, true);
    return;
  }
  if (length <= 0) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A forwarded stream's writer waits for the server; the session's
    // never does (memory, then a file).
    if (forwardMode)
      changed.wait(lock, [&] {
        return outgoing.Size() < kChannelQueueLimit || loopEnded || sessionEnded || stopping.load();
      });
    if (!loopStarted || loopEnded || sessionEnded || stopping.load() || eofWanted) {
      if (!loopError.empty()) RaiseError("%s", loopError.c_str());
      RAISE_MSG(SSH2_CONNECTION_ENDED);
    }
    outgoing.Append(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  }
  wake.Fire();
}

void TSSH1Connection::PutChannelBuffer(const void* data, int length, int channel) {
  if (forwardMode) {
    PutBuffer(data, length, false);
    return;
  }
  if (length <= 0) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      auto it = channels.find(channel);
      // A relay that still holds bytes after the server closed its channel
      // loses them; the table gains no record for them.
      if (it == channels.end() || it->second.closeWanted || it->second.closeSent || loopEnded || stopping.load())
        return;
      if (it->second.outgoing.size() < kChannelQueueLimit) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        it->second.outgoing.insert(it->second.outgoing.end(), bytes, bytes + length);
        break;
      }
      changed.wait(lock);
    }
  }
  wake.Fire();
}

void TSSH1Connection::EndChannel(int localNumber) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = channels.find(localNumber);
    if (it == channels.end()) return;
    it->second.closeWanted = true;
  }
  wake.Fire();
}

void TSSH1Connection::ChannelConsumed(int localNumber, size_t count) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = channels.find(localNumber);
    if (it == channels.end()) return;
    const bool wasFull = ReceiveFull();
    it->second.unconsumed -= std::min(count, it->second.unconsumed);
    if (!wasFull || ReceiveFull()) return;
  }
  wake.Fire();  // the loop reads the socket again
}

void TSSH1Connection::SendEof() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!loopStarted || loopEnded) return;
    eofWanted = true;
  }
  wake.Fire();
}

bool TSSH1Connection::SessionSendRoom(size_t limit, TEvent* event) {
  std::lock_guard<std::mutex> guard(mutex);
  if (outgoing.Size() < limit || !loopStarted || loopEnded || sessionEnded || stopping.load()) return true;
  sendRoomEvent = event;
  sendRoomLimit = limit;
  return false;
}

void TSSH1Connection::WaitForSessionQueueBelow(size_t limit) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return outgoing.Size() < limit || loopEnded || sessionEnded || stopping.load(); });
}

void TSSH1Connection::SendKeepAlive() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (loopStarted) {
      if (!loopEnded) posted.push_back([this] { TSSHConnection::SendKeepAlive(); });
      wake.Fire();
      return;
    }
  }
  TSSHConnection::SendKeepAlive();
}

void TSSH1Connection::Shutdown() {
  stopping = true;
  TSSHConnection::Shutdown();
  std::lock_guard<std::mutex> guard(mutex);
  changed.notify_all();
}

void TSSH1Connection::Close() {
  stopping = true;
  EndLoopThread(loop, [this] {
    std::lock_guard<std::mutex> guard(mutex);
    changed.notify_all();
  });
  StopForwarders();
  TTCPConnection::Close();
}

}  // namespace talvine
