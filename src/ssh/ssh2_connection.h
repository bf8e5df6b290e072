// An SSH2 connection after the login: the session channel (shell, command
// or subsystem) or one forwarded TCP stream as local channel 0, and X11
// channels the server opens, relayed to the local X server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ssh/ssh_connection.h"

namespace talvine {

class TX11Forwarder;
struct TX11Authorization;

class TSSH2Connection : public TSSHConnection {
 public:
  // What Talvine announces for every channel it opens or accepts. The
  // window is large so that a link with delay stays full; it is topped up
  // once half of it is used.
  static constexpr uint32_t kLocalWindow = 8 * 1024 * 1024;
  static constexpr uint32_t kLocalMaxPacket = 32768;
  static constexpr uint32_t kForwardedMaxPacket = 16384;

  TSSH2Connection(THostConfig* host, int screenIndex);
  ~TSSH2Connection() override;

  void Connect() override;
  void StartShell() override;
  bool SetTerminalSize(uint16_t columns, uint16_t rows) override;
  bool WaitForData(int64_t microseconds) override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool raw) override;
  void PutChannelBuffer(const void* data, int length, int channel) override;
  void Close() override;

  virtual void OpenSession();
  virtual void CloseSession();
  virtual void ExecCommand(const std::string& command);
  virtual void OpenDirectTcpip(const std::string& host, int port);
  virtual void RequestX11();
  void StartSubsystem(const std::string& name);

  // The exit status the server reported for the session, -1 before.
  int ExitStatus() const { return exitStatus.load(); }
  int64_t BytesReceived() const { return bytesReceived.load(); }
  // The local number the next channel the server opens will get.
  int NextChannelNumber() {
    TLockGuard guard(channelLock);
    return nextChannelNumber;
  }
  // A forwarded channel whose local end has finished: tells the server.
  void EndChannel(int localNumber);

  int sessionLocalId = 0;
  int sessionRemoteId = 0;
  uint32_t localWindowSize = kLocalWindow;

 private:
  // Reads and handles one packet; session data goes to `buffer` when one is
  // given (its count is returned), else to `pending`. Under readMutex.
  int DispatchPacket(uint8_t* buffer, int size);
  // The socket's bytes beneath the protocol.
  int ReadRaw(void* buffer, int size);
  // ReadPacket; 0 when the server closed the stream.
  int ReadOnePacket();
  void HandleData(int type, uint8_t* buffer, int size, int* copied);
  void HandleChannelOpen();
  void HandleWindowAdjust();
  void HandleClose(bool eof);
  void HandleChannelRequest();
  void HandleGlobalRequest();
  void EndSession();
  void ReplenishSessionWindow(uint32_t length);

  // Before the session's threads start: the reply to a request, handling
  // what the server may send meanwhile.
  int ReadReply();
  void SendChannelRequest(const char* type, bool wantReply, const std::string& extra);
  // The reply must confirm the channel, else SSH2_CONNECT for a forwarded
  // stream and SSH2_CHANNEL for the session.
  void OpenChannel(const char* type, const std::string& extra, bool forwarded);

  // One packet under the process-wide send lock, once no key exchange runs.
  void SendLocked(uint8_t type, const std::function<void(SshBuffer&)>& fill);
  void SendWindowAdjust(int remote, uint32_t count);
  void SendChannelData(int remote, const uint8_t* data, uint32_t length);
  // Spends session window; false once the session has ended.
  bool TakeSessionWindow(uint32_t wanted, uint32_t* granted);
  void RemoveChannel(int localNumber, bool sendClose);
  void StopForwarders();

  std::mutex readMutex;  // one packet reader at a time
  std::vector<uint8_t> pending;
  // What a writer's read failed with; the reader raises it next.
  std::string deferredError;
  std::atomic<size_t> pendingBytes{0};
  std::atomic<int64_t> bytesReceived{0};
  uint32_t unacknowledged = 0;  // session bytes received since the last window adjust

  std::mutex windowMutex;
  std::condition_variable windowRaised;
  uint64_t sessionSendWindow = 0;
  uint32_t sessionMaxPacket = kLocalMaxPacket;
  bool sessionCloseSent = false;

  std::set<int> closeSent;  // forwarded channels we closed; under channelLock
  std::vector<std::unique_ptr<TX11Forwarder>> forwarders;  // under channelLock
  bool x11Requested = false;
  // The fake and real X11 cookies of this connection, set by RequestX11.
  std::shared_ptr<const TX11Authorization> x11Authorization;
  int repliesAwaited = 0;  // want-reply requests sent after the session started
  std::atomic<int> exitStatus{-1};
  std::atomic<bool> stopping{false};
  uint16_t columns = 80, rows = 25;
};

}  // namespace talvine
