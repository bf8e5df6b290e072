// The common base of the SSH2 and SSH1 connections: the version exchange,
// the server's compatibility bits, the per-connection protocol state and
// the hooks through which the protocol code reaches the connection and its
// user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads.h"
#include "ssh/ssh_context.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TSSHConnection : public TTCPConnection {
 public:
  static constexpr int64_t kVersionTimeoutMs = 180000;
  static constexpr size_t kMaxVersionLine = 255;
  // Banner lines a server may send before its version line (OpenSSH's limit).
  static constexpr int kMaxLinesBeforeVersion = 1024;
  static constexpr size_t kMaxSettingText = 1023;

  TSSHConnection(THostConfig* host, int screenIndex, int major, int minor);
  ~TSSHConnection() override;

  void SendKeepAlive() override;
  int GetCipher() override;
  std::string GetCipherName() override;

  void ExchangeVersions();
  void ApplyHostSettings();
  // The SSH2 login after the TCP connect: version exchange, settings, key
  // exchange, authentication.
  void LoginSsh2();
  std::string GetServerVersion() const { return context.serverVersion; }
  // How the server said the session ended: its exit status (-1 when it
  // gave none) or the signal that ended it (empty when none).
  virtual int ExitStatus() const { return -1; }
  virtual std::string ExitSignal() { return std::string(); }

  // Installs this connection's hooks into its protocol state.
  void InstallHooks();
  // The passphrase cache; it lives until the program ends.
  static void ForgetCachedSecrets();

  SshContext& Context() { return context; }
  uint32_t CompatFlags() const { return context.compatFlags; }

  int protocolMajor;
  int protocolMinor;
  // How long the version exchange waits for the server's line.
  int64_t versionTimeoutMs = kVersionTimeoutMs;
  bool sessionStarted = false;
  // Bad-packet dumps and cipher notices; standard error unless set.
  std::function<void(const std::string&)> diagnosticSink;
  // What the server wants the user to read (the login banner), already
  // made safe to show: where the diagnostics go.
  void ShowServerText(const std::string& text);

 protected:
  // The bytes beneath the protocol, for the login: what the socket holds
  // without a wait, else the transport's blocking read.
  int GetRawBuffer(void* buffer, int size);
  // Moves what the socket (or the proxy) holds into the packet layer, up to
  // `chunk` bytes: false at the end of the stream. `full`: the read took
  // all it could, so more is probably waiting.
  bool ReadIntoPacketLayer(size_t chunk, bool* full);
  // Ends the connection's own thread: shuts the transport so that it
  // leaves its wait, lets `wakeWaiters` wake the rest, and joins it
  // (detaches it when called on that thread).
  void EndLoopThread(std::thread& thread, const std::function<void()>& wakeWaiters);
  // Hands the socket to the connection's own thread, which runs RunLoop:
  // from then on it alone reads and sends.
  void StartLoop();
  virtual void RunLoop() {}
  // Runs `work` on the connection's thread, or at once before it starts.
  void Post(std::function<void()> work);

  std::mutex mutex;  // the loop's state below, and the subclass's tables and queues
  std::vector<std::function<void()>> posted;
  bool loopStarted = false;
  bool loopEnded = false;
  std::thread loop;
  std::string loopError;  // raised to the consumer once its data is taken

  // On the loop's thread, with `lock` held on `mutex`: runs what other
  // threads posted (without the lock) until none is left.
  void RunPostedWork(std::unique_lock<std::mutex>& lock);
  // For the reader at the end, with `lock` held: raises the loop's error
  // once and forgets it, or returns when there is none.
  void RaiseLoopErrorOnce(std::unique_lock<std::mutex>& lock);

  SshContext context;

 private:
  std::string ReadVersionLine(int64_t start);
  std::vector<uint8_t> proxyChunk;  // what one read from a proxy takes
};

}  // namespace talvine
