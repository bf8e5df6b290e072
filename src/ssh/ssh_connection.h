// The common base of the SSH2 and SSH1 connections: the version exchange,
// the server's compatibility bits, the per-connection protocol state, the
// channel table and the hooks through which the protocol code reaches the
// connection and its user.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/threads.h"
#include "ssh/ssh_context.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TChannelDataHandler;

struct TSshChannel {
  int localNumber = 0;
  int peerNumber = 0;
  uint32_t sendWindow = 0;
  uint32_t maxPacket = 0;
  TCriticalSection lock;
  bool locked = false;
  TChannelDataHandler* handler = nullptr;
};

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

  // Held from a packet's start to its flush by every sender outside the
  // login, process-wide.
  static void LockPacketSend();
  static void UnlockPacketSend();
  // Installs the core hooks (the same functions for every connection).
  static void InstallHooks();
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

 protected:
  SshContext context;
  TCriticalSection channelLock;
  std::map<int, std::unique_ptr<TSshChannel>> channels;
  int nextChannelNumber = 1;

 private:
  std::string ReadVersionLine(int64_t start);
};

// Holds the process-wide packet-send lock for one packet.
class TPacketSendGuard {
 public:
  TPacketSendGuard() { TSSHConnection::LockPacketSend(); }
  ~TPacketSendGuard() { TSSHConnection::UnlockPacketSend(); }
  TPacketSendGuard(const TPacketSendGuard&) = delete;
  TPacketSendGuard& operator=(const TPacketSendGuard&) = delete;
};

}  // namespace talvine
