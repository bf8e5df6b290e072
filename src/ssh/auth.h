// SSH2 user authentication (RFC 4252): one method, password or a DSA key
// file, chosen by the host options.
#pragma once

#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

struct SshContext;

enum : uint8_t {
  kSsh2MsgServiceRequest = 5,
  kSsh2MsgServiceAccept = 6,
  kSsh2MsgUserauthRequest = 50,
  kSsh2MsgUserauthFailure = 51,
  kSsh2MsgUserauthSuccess = 52,
  kSsh2MsgUserauthBanner = 53,
};

void AuthenticateSsh2(SshContext& context, const std::string& user, int method);
void AuthPassword(SshContext& context, const std::string& user);
void AuthPublicKeyFile(SshContext& context, const std::string& keyPath, const std::string& user);
void SendPublicKeyRequest(SshContext& context, const SshKey& key);
// The USERAUTH_REQUEST payload with its signature; `compat` picks the
// variants old servers need.
std::string BuildPublicKeyRequest(const SshKey& key, const std::string& user, const uint8_t* sessionId,
                                  size_t sessionIdLength, uint32_t compat);

}  // namespace talvine
