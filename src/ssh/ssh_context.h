// The whole protocol state of one SSH connection, and the hooks through
// which the protocol code reaches its connection and its user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/secret.h"
#include "ssh/byte_stream.h"
#include "ssh/packet.h"

namespace talvine {

class TSSHConnection;
struct KexState;

// What ApplyHostSettings copies from the host options.
struct SshHostSettings {
  SshSecret password;
  std::string identityFile;
  // The automatic login's key files, tried in order when they exist; with
  // identitiesOnly the agent's keys are not offered.
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  int authType = 0;  // TAuthType
  bool ignoreHostKeyChange = false;
  bool savePassword = false;
  int compressionLevel2 = 0;
  int compressionLevel1 = 0;
  int cipherIndex = 0;
  std::string user;
  std::string host;
  int port = 22;  // host keys are stored per port (KnownHostName)
};

struct SshContext;

// How the protocol code reaches its connection and its user; each
// connection installs its own.
struct SshCoreHooks {
  void (*rawWrite)(SshContext&, const uint8_t*, size_t) = nullptr;
  int (*rawRead)(SshContext&, uint8_t*, int) = nullptr;
  // Copies the answer into `answer` (at most `size` - 1 characters). False,
  // with `answer` empty, when there is no one to ask: the caller refuses.
  bool (*askSecret)(SshContext&, const char* keyPath, const std::string& prompt, SshSecret& answer, size_t size,
                    bool echo) = nullptr;
  void (*rememberSecret)(SshContext&, const std::string& keyPath, const SshSecret& secret) = nullptr;
};

struct SshContext : public SshByteStream {
  SshContext();
  ~SshContext() override;

  int RawRead(uint8_t* buffer, int size) override;
  void RawWrite(const uint8_t* data, size_t length) override;

  TSSHConnection* owner = nullptr;
  SshCoreHooks hooks;
  bool ssh2 = false;
  std::unique_ptr<SshPacketLayer> packet;
  uint32_t compatFlags = 0;
  SshHostSettings settings;
  std::string sendCipherName = "none";  // of the cipher in force, for GetCipherName
  std::unique_ptr<KexState> kex;
  // The login so far, for the error of a failed one: the methods the
  // server's last refusal still offered, and those tried.
  std::string authOffered;
  std::vector<std::string> authTried;
  std::string serverVersion;
  std::string clientVersion;
  // Where host keys are remembered (known_hosts2 / known_hosts in the
  // current directory).
  std::string knownHostsDirectory;
  // OpenSSH's known-hosts files, consulted after our own and never written.
  std::vector<std::string> openSshKnownHosts;
};

}  // namespace talvine
