// A client of the SSH agent (OpenSSH's ssh-agent and its protocol): the
// agent's identities and signatures, over the socket SSH_AUTH_SOCK names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/secure_bytes.h"

namespace talvine {

struct SshContext;

struct AgentIdentity {
  std::string blob;  // the public key blob
  std::string comment;
};

// The parsers of the agent's replies (without the length in front):
// raise on a malformed reply or a failure.
std::vector<AgentIdentity> AgentParseIdentities(const uint8_t* reply, size_t length);
std::string AgentParseSignResponse(const uint8_t* reply, size_t length);

class SshAgentClient {
 public:
  // Connects to the agent at `socketPath`; raises when it cannot.
  explicit SshAgentClient(const std::string& socketPath);
  ~SshAgentClient();
  SshAgentClient(const SshAgentClient&) = delete;
  SshAgentClient& operator=(const SshAgentClient&) = delete;

  std::vector<AgentIdentity> Identities();
  // The signature blob of `algorithm` ("rsa-sha2-512", "ssh-ed25519"...)
  // made with the agent's key `blob`.
  std::string Sign(const std::string& blob, const std::string& algorithm, const uint8_t* data, size_t length);

 private:
  SshSecureBytes Request(const std::string& message);
  std::string path;
  int fd = -1;
};

// Logs in with the agent's keys that the server accepts. False when none
// was accepted or, unless `required`, the agent cannot be reached.
bool AuthAgent(SshContext& context, const std::string& user, bool required);

}  // namespace talvine
