// A protocol 1.5 connection: the server-key/host-key session key exchange,
// password or RSA login, optional compression, then either the interactive
// session (shell or command, with X11 channels the server opens) or one
// forwarded TCP stream.
//
// The login runs on the caller's thread. Once the session starts, one
// thread of the connection's own owns the socket and the packet layer: it
// reads and dispatches every packet and sends what other threads queued,
// so no caller ever waits on the network for a key. SSH1 has no windows:
// what the server sends is bounded by reading no more from the socket
// while the session's consumer, or any channel's handler, has not taken
// what came before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/spool_buffer.h"
#include "ssh/channel.h"
#include "ssh/forwarded_stream.h"
#include "ssh/ssh_connection.h"

namespace talvine {

class TX11Forwarder;
struct TX11Authorization;

// SSH1 message numbers beyond those the packet layer acts on.
enum : uint8_t {
  kSsh1SmsgPublicKey = 2,
  kSsh1CmsgSessionKey = 3,
  kSsh1CmsgUser = 4,
  kSsh1CmsgAuthRsa = 6,
  kSsh1SmsgAuthRsaChallenge = 7,
  kSsh1CmsgAuthRsaResponse = 8,
  kSsh1CmsgAuthPassword = 9,
  kSsh1CmsgRequestPty = 10,
  kSsh1CmsgWindowSize = 11,
  kSsh1CmsgExecShell = 12,
  kSsh1CmsgExecCmd = 13,
  kSsh1CmsgStdinData = 16,
  kSsh1SmsgStdoutData = 17,
  kSsh1SmsgStderrData = 18,
  kSsh1SmsgExitStatus = 20,
  kSsh1MsgChannelOpenConfirmation = 21,
  kSsh1MsgChannelOpenFailure = 22,
  kSsh1MsgChannelData = 23,
  kSsh1MsgChannelClose = 24,
  kSsh1MsgChannelCloseConfirmation = 25,
  kSsh1SmsgX11Open = 27,
  kSsh1MsgPortOpen = 29,
  kSsh1CmsgX11RequestForwarding = 34,
  kSsh1CmsgRequestCompression = 37,
};

// SSH1 cipher and authentication numbers (bits of the server's masks).
enum : int { kSsh1CipherDes = 2, kSsh1Cipher3des = 3, kSsh1CipherBlowfish = 6 };
enum : int { kSsh1AuthRsa = 2, kSsh1AuthPassword = 3 };

// What the server said in its public key message, kept for the login.
struct Ssh1LoginState {
  uint32_t protocolFlags = 0;
  uint32_t supportedCiphers = 0;
  uint32_t supportedAuthentications = 0;
  uint8_t sessionId[16] = {};
  int cipherNumber = 0;
};

class TSSH1Connection : public TSSHConnection, public TChannelOwner, public TForwardedStream {
 public:
  // The host key and the server key must differ by this many bits.
  static constexpr int kKeyBitsReserved = 128;
  static constexpr int kPasswordAttempts = 3;
  // Session data the consumer has not taken yet; above it the socket is
  // not read until the consumer catches up.
  static constexpr size_t kReceiveLimit = 1024 * 1024;
  // Session input up to this much waits in memory, the rest in a file.
  static constexpr size_t kSessionSpoolMemory = 4 * 1024 * 1024;
  // A forwarded stream's or X11 channel's writer waits while this much is queued.
  static constexpr size_t kChannelQueueLimit = 1024 * 1024;
  // What an X11 channel's handler may hold unconsumed before the socket is
  // not read until it catches up.
  static constexpr size_t kChannelReceiveLimit = 1024 * 1024;
  static constexpr int kMaxServerChannels = 32;
  // The largest data packet Talvine sends.
  static constexpr size_t kMaxDataPacket = 16384;
  // The pause between the exit confirmation and the disconnect.
  static constexpr int kExitLingerMs = 100;

  TSSH1Connection(THostConfig* host, int screenIndex);
  ~TSSH1Connection() override;

  void Connect() override;
  void StartShell() override;
  // The pty request carries the size; a later one goes to the server as a
  // window-size message from the connection's own thread.
  bool SetTerminalSize(uint16_t newColumns, uint16_t newRows) override;
  bool WaitForData(int64_t microseconds) override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool raw) override;
  void QueueData(const void* data, int length) override { PutBuffer(data, length, false); }
  void PutChannelBuffer(const void* data, int length, int channel) override;
  void SendKeepAlive() override;
  void Close() override;
  void Shutdown() override;

  void OpenSession() {}
  // Nothing to wait for: SSH1 closes the session with its exit status and
  // the stream with the server's close.
  void CloseSession() override {}
  void ExecCommand(const std::string& command);
  void OpenDirectTcpip(const std::string& host, int port) override;
  void RequestX11();
  // The remote command's input (or the forwarded stream) ends after what
  // was queued before.
  void SendEof() override;
  bool SessionSendRoom(size_t limit, TEvent* event) override;
  // Waits until less than `limit` bytes of input wait to be sent, or the
  // session has ended: bulk writers keep the queue in memory this way.
  void WaitForSessionQueueBelow(size_t limit);

  // TChannelOwner, for the X11 relays.
  void EndChannel(int localNumber) override;
  void ChannelConsumed(int localNumber, size_t count) override;

  // The status the server reported at the end of the session, -1 before.
  int ExitStatus() const override { return exitStatus.load(); }
  const Ssh1LoginState& LoginState() const { return login; }
  bool ForwardMode() const { return forwardMode; }

  // Reads one packet and dispatches it as the connection's own thread
  // does, on the caller's thread before that thread is started: drives
  // the dispatch without a socket (tests and the fuzz target).
  void DispatchNextPacket();

  // Set by OpenDirectTcpip: the connection carries only the forwarded stream.
  bool forwardMode = false;

 protected:
  // --- the login, on the caller's thread (ssh1_login.cpp) ---
  void Ssh1KeyExchange(const std::string& host);
  void Ssh1Authenticate(int method);
  bool Ssh1AuthPassword();
  bool Ssh1AuthRsa(const std::string& keyPath);
  void StartCompression(int level);

 private:
  struct Ssh1Channel {
    int serverNumber = 0;
    TChannelDataHandler* handler = nullptr;
    std::vector<uint8_t> outgoing;  // to the server, bounded by its writer
    size_t unconsumed = 0;          // given to the handler, not passed on yet
    bool closeWanted = false;       // the local end has finished
    bool closeSent = false;
  };

  void SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill);

  // --- the connection's own thread (ssh1_event_loop.cpp) ---
  void RunLoop() override;
  // Sends what other threads queued; true when more is ready at once.
  bool SendQueuedWork();
  // False at the end of the stream.
  bool ReadAvailable();
  // Dispatches the packets the packet layer holds while the consumer has room.
  void DispatchBuffered();
  void FinishLoop(const std::string& error);
  void DispatchPacket(int type);
  void HandleExitStatus();
  void HandleChannelData();
  void HandleChannelClose(int type);
  void HandleX11Open();
  void HandleSessionData();
  void StopForwarders();
  // Under mutex: the session's consumer or a channel's handler has no room;
  // the socket waits.
  bool ReceiveFull() const;

  Ssh1LoginState login;
  std::condition_variable changed;
  std::map<int, Ssh1Channel> channels;
  TSpoolBuffer received;  // session output (or the forwarded stream's data)
  TSpoolBuffer outgoing{kSessionSpoolMemory};  // session input
  TEvent* sendRoomEvent = nullptr;  // under mutex
  size_t sendRoomLimit = 0;
  bool eofWanted = false;
  bool eofSent = false;
  bool sessionEnded = false;  // exit status or the stream's close
  std::vector<std::unique_ptr<TX11Forwarder>> forwarders;
  std::shared_ptr<const TX11Authorization> x11Authorization;
  bool x11Requested = false;
  int streamServerChannel = 0;
  std::atomic<int> exitStatus{-1};
  std::atomic<bool> stopping{false};
  std::atomic<uint16_t> columns{80}, rows{25};

};

}  // namespace talvine
