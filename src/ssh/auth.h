// SSH2 user authentication (RFC 4252): a password, a key file, or the keys
// of the agent, chosen by the host options.
#pragma once

#include <functional>
#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

struct SshContext;

enum : uint8_t {
  kSsh2MsgServiceRequest = 5,
  kSsh2MsgServiceAccept = 6,
  kSsh2MsgExtInfo = 7,
  kSsh2MsgUserauthRequest = 50,
  kSsh2MsgUserauthFailure = 51,
  kSsh2MsgUserauthSuccess = 52,
  kSsh2MsgUserauthBanner = 53,
  kSsh2MsgUserauthPkOk = 60,
};

// Makes the signature blob of `algorithm` over the data; for keys whose
// private half lives elsewhere (the agent).
using SshSigner = std::function<std::string(const std::string& algorithm, const uint8_t* data, size_t length)>;

void AuthenticateSsh2(SshContext& context, const std::string& user, int method);
void AuthPassword(SshContext& context, const std::string& user);
// The password requests alone (the configured password, else asked for).
void AuthPasswordRequests(SshContext& context, const std::string& user);
// The "none" request (RFC 4252 section 5.2): the methods the server would
// take, or true when it lets the user in without any.
bool QueryMethods(SshContext& context, const std::string& user, std::string* methods);
// As OpenSSH's ssh logs in: the agent's keys, the identity files that exist
// (a pass-phrase is asked only for a key the server would take), then
// keyboard-interactive or password, whichever the server names first.
void AuthAuto(SshContext& context, const std::string& user);
// The private key of a file, asking for its pass-phrase when it has one.
SshKeyPtr LoadPrivateKeyAsking(SshContext& context, const std::string& keyPath, const std::string& user);
// Asks the server whether it would take `key` (RFC 4252 section 7, no
// signature): true on PK_OK.
bool ServerAcceptsKey(SshContext& context, const std::string& user, const SshKey& key, const std::string& blob);
// Asks the server's questions (RFC 4256) until it lets the user in.
void AuthKeyboardInteractive(SshContext& context, const std::string& user);
void AuthPublicKeyFile(SshContext& context, const std::string& keyPath, const std::string& user);
void SendPublicKeyRequest(SshContext& context, const SshKey& key, const SshSigner& sign = nullptr);
// The next user-authentication reply, after any EXT_INFO (remembered),
// banners and key re-exchanges; a message of no known kind is answered
// with UNIMPLEMENTED.
int ReadAuthReply(SshContext& context);
// Reads the EXT_INFO in the packet layer's input (RFC 8308). A server may
// send one after every NEWKEYS: the latest counts.
void ReadExtInfo(SshContext& context);
// Begins a USERAUTH_REQUEST of `method` for `user` and notes the method
// as tried; the caller adds the method's fields and sends it.
void BeginAuthRequest(SshContext& context, const std::string& user, const char* method);
// Access denied, with what the server still offered and what was tried.
[[noreturn]] void RaiseAccessDenied(SshContext& context, int reply);
// The signature algorithm for `key`: for RSA the strongest SHA-2 form the
// server's server-sig-algs names, else "ssh-rsa".
std::string PublicKeyAlgorithm(const SshKey& key, const std::string& serverSigAlgs);
bool NameListHas(const std::string& list, const std::string& name);
// The USERAUTH_REQUEST payload with its signature; `compat` picks the
// variants old servers need. An empty `algorithm` means the key's own name.
std::string BuildPublicKeyRequest(const SshKey& key, const std::string& user, const uint8_t* sessionId,
                                  size_t sessionIdLength, uint32_t compat, const std::string& algorithm = "",
                                  const SshSigner& sign = nullptr);

}  // namespace talvine
