// The automatic login: what OpenSSH's ssh tries, in its order.
#include <string>

#include "foundation/exception.h"
#include "ssh/auth.h"
#include "ssh/key_file.h"
#include "crypto/key_file_store.h"
#include "ssh/ssh_agent.h"
#include "ssh/ssh_context.h"

namespace talvine {

namespace {

// Logs in with one key file the server takes; false when it does not.
bool TryKeyFile(SshContext& context, const std::string& path, const std::string& user) {
  if (!KeyFileExists(path)) return false;
  // The public half without a pass-phrase: the ".pub" beside the file, or
  // the file itself when it is not encrypted.
  SshKeyPtr publicKey, privateKey;
  try {
    publicKey = LoadPublicKey(path, nullptr);
    if (!publicKey) privateKey = LoadAnyPrivateKey(path, std::string());
  } catch (const TException&) {
    return false;  // not a key file we read: passed over, as ssh does
  }
  // Only a key the server would take is worth its pass-phrase.
  const SshKey* offered = publicKey ? publicKey.get() : privateKey.get();
  if (offered && !ServerAcceptsKey(context, user, *offered, KeyToBlob(offered))) return false;
  if (!privateKey) privateKey = LoadPrivateKeyAsking(context, path, user);
  SendPublicKeyRequest(context, *privateKey);
  const int reply = ReadAuthReply(context);
  if (reply == kSsh2MsgUserauthSuccess) return true;
  if (reply != kSsh2MsgUserauthFailure) RaiseAccessDenied(context, reply);
  return false;
}

}  // namespace

void AuthAuto(SshContext& context, const std::string& user) {
  std::string methods;
  if (QueryMethods(context, user, &methods)) return;
  if (NameListHas(methods, "publickey")) {
    if (!context.settings.identitiesOnly && AuthAgent(context, user, false)) return;
    for (const std::string& path : context.settings.identityFiles)
      if (TryKeyFile(context, path, user)) return;
    // Each refusal named what the server still takes.
    if (!context.authOffered.empty()) methods = context.authOffered;
  }
  // The questions come in the order the server lists its methods.
  size_t start = 0;
  while (start < methods.size()) {
    size_t comma = methods.find(',', start);
    if (comma == std::string::npos) comma = methods.size();
    const std::string method = methods.substr(start, comma - start);
    start = comma + 1;
    if (method == "keyboard-interactive") return AuthKeyboardInteractive(context, user);
    if (method == "password") return AuthPasswordRequests(context, user);
  }
  RaiseAccessDenied(context, kSsh2MsgUserauthFailure);
}

}  // namespace talvine
