// An SSH2 connection after the login: the session channel (shell, command
// or subsystem) or one forwarded TCP stream as local channel 0, and X11
// channels the server opens, relayed to the local X server.
//
// Until the session channel is started the caller's thread does the work.
// From then on one thread of the connection's own owns the socket and the
// packet layer: it reads and dispatches every packet and sends everything.
// Other threads hand it data and requests through the channel table and a
// wake-up event, so no caller ever waits on the network for a key, and a
// peer that stops reading holds up this connection only.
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

#include "ssh/channel.h"
#include "ssh/forwarded_stream.h"
#include "ssh/ssh_connection.h"

namespace talvine {

class TX11Forwarder;
struct TX11Authorization;

class TSSH2Connection : public TSSHConnection, public TChannelOwner, public TForwardedStream {
 public:
  // What Talvine announces for the session channel. The window is large so
  // that a link with delay stays full; it is given back as the consumer
  // takes the data, so it also bounds what waits for a slow consumer.
  static constexpr uint32_t kLocalWindow = 8 * 1024 * 1024;
  static constexpr uint32_t kLocalMaxPacket = 32768;
  // Channels the server opens get less; there may be several of them.
  static constexpr uint32_t kForwardedWindow = 2 * 1024 * 1024;
  static constexpr uint32_t kForwardedMaxPacket = 16384;
  static constexpr int kMaxServerChannels = 32;
  // Session data up to this much waits in memory, the rest in a file.
  static constexpr size_t kSessionSpoolMemory = 4 * 1024 * 1024;
  // A forwarded channel's writer waits while this much is queued.
  static constexpr size_t kForwardedQueueLimit = 1024 * 1024;

  TSSH2Connection(THostConfig* host, int screenIndex);
  ~TSSH2Connection() override;

  void Connect() override;
  void StartShell() override;
  bool SetTerminalSize(uint16_t columns, uint16_t rows) override;
  bool WaitForData(int64_t microseconds) override;
  int GetBuffer(void* buffer, int size, bool raw) override;
  // Queues session data and returns at once; raises when the session has
  // ended. What the server cannot take yet waits (memory, then a file).
  void PutBuffer(const void* data, int length, bool raw) override;
  void QueueData(const void* data, int length) override { PutBuffer(data, length, false); }
  // For forwarded channels the writer waits while much is queued.
  void PutChannelBuffer(const void* data, int length, int channel) override;
  void Close() override;
  void Shutdown() override;

  virtual void OpenSession();
  // Asks the server to close the session and waits until it has.
  void CloseSession() override;
  virtual void ExecCommand(const std::string& command);
  void OpenDirectTcpip(const std::string& host, int port) override;
  // The session channel's local end has nothing more to send: EOF follows
  // what was queued before (a forwarded stream's half-close).
  void SendEof() override;
  // True when less than `limit` bytes wait for the server on the session
  // channel, or the connection has ended; otherwise `event` fires once
  // they do, so a relay can wait for this and for other work at once.
  bool SessionSendRoom(size_t limit, TEvent* event) override;
  virtual void RequestX11();
  void StartSubsystem(const std::string& name);

  // The exit status the server reported for the session, -1 before.
  int ExitStatus() const override { return exitStatus.load(); }
  std::string ExitSignal() override;
  int64_t BytesReceived() const { return bytesReceived.load(); }
  // The local number the next channel the server opens will get.
  int NextChannelNumber();
  // A forwarded channel whose local end has finished: tells the server.
  void EndChannel(int localNumber) override;
  // The channel's handler has passed `count` bytes on; the window is given
  // back for them.
  void ChannelConsumed(int localNumber, size_t count) override;
  // Session bytes received and not yet taken by GetBuffer.
  size_t BufferedSessionBytes();
  // Waits until less than `limit` bytes of session data wait to be sent, or
  // the session has ended: bulk writers keep the queue in memory this way.
  void WaitForSessionQueueBelow(size_t limit);
  // --- further session channels (ssh2_session_channels.cpp) ---
  // Any thread but the connection's own may use these, before or after the
  // connection's thread runs (they start it); each call waits for the
  // server's answer, never on the UI thread. Use TSSH2SessionChannel.
  // A session channel of its own: its local number. Raises
  // SSH2_CHANNEL_REFUSED when the server does not open it.
  int OpenSessionChannel();
  // "exec" or "subsystem" with want-reply; raises SSH2_REQUEST_REFUSED
  // when the server refuses.
  void StartChannelRequest(int localNumber, const std::string& request, const std::string& argument);
  // Up to `size` bytes the channel received (standard output and standard
  // error in arrival order); 0 once the server has sent its EOF or CLOSE
  // and everything was taken. Raises when the connection has ended first.
  int ReadChannel(int localNumber, void* buffer, int size);
  // Queues data for the server; raises when the channel has ended.
  void WriteChannel(int localNumber, const void* data, int length);
  void WaitForChannelQueueBelow(int localNumber, size_t limit);
  void SendChannelEof(int localNumber);
  // Closes the channel once what was queued has left and waits for the
  // server's CLOSE; the exit status the server reported, -1 without one.
  int CloseChannel(int localNumber);
  // The caller is done with the channel: it closes without waiting.
  void ReleaseChannel(int localNumber);

  // Reads one packet and dispatches it as the connection's own thread
  // does, on the caller's thread before that thread is started: drives
  // the dispatch without a socket (the fuzz target).
  void DispatchNextPacket();

  int sessionLocalId = 0;
  int sessionRemoteId = 0;
  uint32_t localWindowSize = kLocalWindow;

 private:
  // --- the login phase, on the caller's thread (ssh2_connection.cpp) ---
  int ReadReply();
  void SendChannelRequest(const char* type, bool wantReply, const std::string& extra);
  // The reply must confirm the channel, else SSH2_CONNECT for a forwarded
  // stream and SSH2_CHANNEL for the session.
  void OpenChannel(const char* type, const std::string& extra, bool forwarded);

  // --- the connection's own thread (ssh2_event_loop.cpp) ---
  void RunLoop() override;
  // Sends what other threads queued; true when more is ready at once.
  bool SendQueuedWork();
  bool SendChannelWork(TSshChannel& channel, std::unique_lock<std::mutex>& lock);
  // Reads what the socket has; false at the end of the stream. `full`: the
  // read took as much as it could, so more is probably waiting.
  bool ReadAvailable(bool* full);
  void SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill);
  void FinishLoop(const std::string& error);

  // --- dispatch, on the connection's thread (ssh2_channel_receive.cpp) ---
  void DispatchPacket(int type);
  void HandleData(int type);
  void HandleChannelOpen();
  void HandleWindowAdjust();
  void HandleClose(bool eof);
  void HandleChannelRequest();
  void HandleGlobalRequest();
  void HandleOpenReply(int type);
  void HandleRequestReply(int type);
  void SendChannelClose(TSshChannel& channel);
  // Every channel's local end learns that the connection has ended.
  void EndAllChannels();
  void StopForwarders();

  TSshChannel* FindChannel(int localNumber);  // under mutex
  TSshChannel& AddChannel(int localNumber);   // under mutex
  // Whether data may still be queued for the server (under mutex).
  bool CanSend(const TSshChannel* channel) const;
  // Moves received bytes to the consumer and gives the window back as
  // they go (under mutex).
  size_t TakeReceived(TSshChannel& channel, void* buffer, size_t size);
  // Waits until `done` holds or the connection has ended (under `lock`).
  void WaitFor(std::unique_lock<std::mutex>& lock, int localNumber, const std::function<bool(TSshChannel*)>& done);
  [[noreturn]] void RaiseEnded();  // under mutex

  std::condition_variable changed;  // data arrived, space freed, the end
  std::map<int, std::unique_ptr<TSshChannel>> channels;
  int nextChannelNumber = 1;
  // Only further session channels use the connection: its thread runs
  // until the connection is closed rather than until the session ends.
  bool channelsOnly = false;

  std::atomic<int64_t> bytesReceived{0};
  std::vector<std::unique_ptr<TX11Forwarder>> forwarders;  // the loop's own until it ends
  bool x11Requested = false;
  // A forwarded stream ends for the reader at the server's EOF: the
  // server's CLOSE waits for ours.
  bool endsAtEof = false;
  TEvent* sendRoomEvent = nullptr;  // under mutex
  size_t sendRoomLimit = 0;
  // The fake and real X11 cookies of this connection, set by RequestX11.
  std::shared_ptr<const TX11Authorization> x11Authorization;
  int repliesAwaited = 0;  // want-reply requests for the session, answered in order
  std::atomic<int> exitStatus{-1};
  std::string exitSignal;  // under `mutex`
  std::atomic<bool> stopping{false};
  std::atomic<uint16_t> columns{80}, rows{25};  // set by the UI thread on a resize
};

}  // namespace talvine
