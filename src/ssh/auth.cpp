/*
 * Authenticates an SSH client to the server once key exchange is done. AuthenticateSsh2 asks for
 * the ssh-userauth service, checks the accept and hands over to the configured method. Each method
 * starts its request with BeginAuthRequest, which records the method in context.authTried, and
 * sends it with SendAndWipe. Replies come through ReadAuthReply, which absorbs extension info,
 * banners and re-exchanges and keeps the server's offered list from each failure.
 * RaiseAccessDenied reports both lists. Public-key requests are signed over the session id
 * followed by the request body that SignedData lays out.
 */
#include "ssh/auth.h"

#include <cstdlib>

#include "config/host_config.h"
#include "crypto/key_file_store.h"
#include "foundation/messages.h"
#include "ssh/curve_keys.h"
#include "ssh/kex.h"
#include "ssh/key_file.h"
#include "ssh/server_text.h"
#include "ssh/ssh_agent.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

// How many passwords or pass-phrases are tried before the login gives up.
constexpr int kAttempts = 3;
// An EXT_INFO announcing more extensions than this is treated as corrupt.
constexpr uint32_t kMaxExtensions = 64;
// A banner longer than a screenful or two is not a notice any more.
constexpr size_t kMaxBannerBytes = 8192;
constexpr int kMaxBannerLines = 100;

// The wipe comes after the flush, so the bytes have already gone out when the buffer is cleared.
void SendAndWipe(SshPacketLayer& layer) {
  layer.SendPacket();
  layer.FlushOutput();
  // The packet may have held a password in the clear.
  layer.WipeOutgoing();
}

// The data a public-key signature covers, without the signature.
std::string SignedData(const std::string& algorithm, const std::string& blob, const std::string& user,
                       const uint8_t* sessionId, size_t sessionIdLength, bool rawSessionId, const char* service) {
  // Layout: session id (length-prefixed unless the raw-id bug applies), message type, user,
  // service, "publickey", the TRUE flag, algorithm, key blob.
  SshBuffer b;
  if (rawSessionId)
    b.PutRaw(sessionId, sessionIdLength);
  else
    b.PutBytes(sessionId, sessionIdLength);
  b.PutByte(kSsh2MsgUserauthRequest);
  b.PutString(user);
  b.PutString(service);
  b.PutString("publickey");
  // TRUE: this request carries a signature (the probe in ServerAcceptsKey sends 0).
  b.PutByte(1);
  b.PutString(algorithm);
  b.PutBytes(blob.data(), blob.size());
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace

// The tried methods in order, comma-separated, with no trailing comma.
static std::string JoinedTried(const SshContext& context) {
  std::string joined;
  for (const std::string& method : context.authTried) joined += (joined.empty() ? "" : ",") + method;
  return joined;
}

// Each method is recorded once; a repeat is found through NameListHas on the joined list.
static void NoteTried(SshContext& context, const char* method) {
  if (!NameListHas(JoinedTried(context), method)) context.authTried.push_back(method);
}

// Only server-sig-algs matters to us; the rest is skipped.
void ReadExtInfo(SshContext& context) {
  SshBuffer& in = context.packet->Incoming();
  const uint32_t count = in.GetUint32();
  // The count is checked before any entry is read.
  if (count > kMaxExtensions) context.packet->DisconnectWithError("Packet integrity error.");
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view name = in.GetStringView();
    const std::string_view value = in.GetStringView();
    // The value is kept only while a key exchange record exists.
    if (name == "server-sig-algs" && context.kex) context.kex->serverSigAlgs.assign(value);
  }
}

// RFC 4252 section 5.4: shown before any question of the login.
static void ShowBanner(SshContext& context) {
  // The text is cut to the byte and line limits; nothing is shown when it comes out empty or no
  // owner is attached.
  const std::string text =
      ShownServerText(context.packet->Incoming().GetStringView(), kMaxBannerBytes, kMaxBannerLines);
  if (!text.empty() && context.owner) context.owner->ShowServerText(text);
}

// Loops until a packet that answers the request arrives; anything outside the accepted types gets
// an UNIMPLEMENTED reply, and reading goes on.
int ReadAuthReply(SshContext& context) {
  SshPacketLayer& layer = *context.packet;
  for (;;) {
    uint32_t length = 0;
    const int type = layer.ReadPacket(&length);
    switch (type) {
      case kSsh2MsgExtInfo:
        ReadExtInfo(context);
        continue;
      // A banner is the server's greeting, not an answer.
      case kSsh2MsgUserauthBanner:
        ShowBanner(context);
        continue;
      // A key re-exchange has run within the read.
      case kSsh2MsgKexinit:
        continue;
    }
    // Four bytes at least: the length prefix of the method list.
    if (type == kSsh2MsgUserauthFailure && layer.Incoming().Length() >= 4) {
      // Read from a copy: the caller reads the refusal itself.
      SshBuffer copy;
      copy.Append(layer.Incoming().Data(), layer.Incoming().Length());
      // At most 256 bytes are kept, which bounds what the error message shows.
      context.authOffered.assign(copy.GetStringView().substr(0, 256));
    }
    // The service answer and the authentication range (RFC 4250 4.1.2).
    if (type == kSsh2MsgServiceAccept || (type >= kSsh2MsgUserauthRequest && type <= 79)) return type;
    layer.ReplyUnimplemented();
  }
}

// Only the header is written; the caller appends the method's own fields and sends the packet.
void BeginAuthRequest(SshContext& context, const std::string& user, const char* method) {
  SshPacketLayer& layer = *context.packet;
  layer.BeginPacket(kSsh2MsgUserauthRequest);
  layer.Outgoing().PutString(user);
  layer.Outgoing().PutString("ssh-connection");
  layer.Outgoing().PutString(method);
  // "none" is only a probe for the method list, so it is not recorded as tried.
  if (std::string_view(method) != "none") NoteTried(context, method);
}

void RaiseAccessDenied(SshContext& context, int reply) {
  std::string text = FORMAT_MSG(SSH_CONNECT2_ERROR_ACCESS_DENIED, reply);
  // The server's list is shown: printable only.
  std::string offered;
  // Only characters from 0x21 to 0x7e pass through; everything else becomes '?'.
  for (const char c : context.authOffered) offered += (c > 0x20 && c < 0x7f) ? c : '?';
  if (offered.empty()) offered = "-";
  const std::string tried = context.authTried.empty() ? std::string("-") : JoinedTried(context);
  text += "\r\n" + FORMAT_MSG(SSH_CONNECT2_METHODS, offered.c_str(), tried.c_str());
  RaiseError("%s", text.c_str());
}

// Matches whole entries only: for "a,b" and "b", the first pass compares "a", the second starts at
// 2, finds no comma, takes the end and matches "b". Because the loop runs while start <= size, an
// empty name matches an empty list or an empty entry.
bool NameListHas(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (list.compare(start, comma - start, name) == 0) return true;
    start = comma + 1;
  }
  return false;
}

// Keys other than RSA sign with their own name. For RSA, 512 is preferred over 256, and the list
// is read in that order whatever order the server gives.
std::string PublicKeyAlgorithm(const SshKey& key, const std::string& serverSigAlgs) {
  if (key.type != kKeyRsa) return KeySshName(key);
  // SHA-1 only when the server names nothing better: OpenSSH refuses it
  // by default.
  for (const char* name : {"rsa-sha2-512", "rsa-sha2-256"})
    if (NameListHas(serverSigAlgs, name)) return name;
  return "ssh-rsa";
}

// Returns the request body that follows the message byte: the signed data without its session id
// and type byte, then the signature.
std::string BuildPublicKeyRequest(const SshKey& key, const std::string& user, const uint8_t* sessionId,
                                  size_t sessionIdLength, uint32_t compat, const std::string& algorithm,
                                  const SshSigner& sign) {
  const std::string blob = KeyToBlob(&key);
  const bool bugService = compat & SSH_BUG_USERAUTH_SERVICE;
  const bool rawId = compat & SSH_BUG_RAW_SESSION_ID;
  // An empty algorithm falls back to the key's own name.
  const std::string name = algorithm.empty() ? std::string(KeySshName(key)) : algorithm;
  std::string data =
      SignedData(name, blob, user, sessionId, sessionIdLength, rawId, bugService ? "ssh-userauth" : "ssh-connection");
  std::string signature;
  // A supplied signer is used first; otherwise the legacy names go through KeySign with the compat
  // flags and every other name through KeySignModern.
  if (sign)
    signature = sign(name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  else if (name == "ssh-rsa" || name == "ssh-dss")
    signature = KeySign(key, reinterpret_cast<const uint8_t*>(data.data()), data.size(), compat);
  else
    signature = KeySignModern(key, name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // The request itself always names ssh-connection.
  if (bugService) data = SignedData(name, blob, user, sessionId, sessionIdLength, true, "ssh-connection");
  // The 4-byte length prefix is skipped only when the id was length-prefixed. The bugService
  // rebuild above uses a raw id, so it has none. Example: a 32-byte id and no bugs give 4 + 32 + 1
  // = 37 bytes.
  const size_t skip = (rawId || bugService ? 0 : 4) + sessionIdLength + 1;
  if (data.size() < skip) RaiseError("userauth_pubkey: internal error");
  SshBuffer b;
  b.PutRaw(data.data() + skip, data.size() - skip);
  // The signature follows as a length-prefixed string.
  b.PutBytes(signature.data(), signature.size());
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// Packets are read until the key exchange reports done; only then may the service request go out.
void AuthenticateSsh2(SshContext& context, const std::string& user, int method) {
  SshPacketLayer& layer = *context.packet;
  while (layer.kexDone.load() == 0) layer.ReadPacket();

  {
    layer.BeginPacket(kSsh2MsgServiceRequest);
    layer.Outgoing().PutString("ssh-userauth");
    SendAndWipe(layer);
  }
  const int reply = ReadAuthReply(context);
  if (reply != kSsh2MsgServiceAccept) RAISE_MSG(SSH_CONNECT2_ERROR_SERVICE_DENIED, reply);
  // The accept may carry the service name; it is consumed, and anything left over counts as an
  // integrity error.
  if (layer.Incoming().Length() > 0) layer.Incoming().GetStringView();
  if (layer.Incoming().Length() != 0) layer.DisconnectWithError("Packet integrity error.");

  switch (method) {
    case kAuthAuto:
      AuthAuto(context, user);
      return;
    case kAuthPassword:
      // Without a password of its own the host may still let the agent's
      // keys in; the prompt comes only when they do not.
      if (context.settings.password.Empty() && std::getenv("SSH_AUTH_SOCK") && AuthAgent(context, user, false))
        return;
      AuthPassword(context, user);
      return;
    case kAuthAgent:
      AuthAgent(context, user, true);
      return;
    // All key types use the configured identity file.
    case kAuthRsa:
    case kAuthDsa:
    case kAuthEd25519:
    case kAuthEcdsa:
      AuthPublicKeyFile(context, context.settings.identityFile, user);
      return;
  }
  // Reached only for a method value the switch does not know.
  RAISE_MSG(SSH2_LOGIN_METHOD);
}

// Returns true when "none" is already enough. On failure, *methods gets the server's
// comma-separated list; any other reply is access denied.
bool QueryMethods(SshContext& context, const std::string& user, std::string* methods) {
  SshPacketLayer& layer = *context.packet;
  BeginAuthRequest(context, user, "none");
  SendAndWipe(layer);
  const int reply = ReadAuthReply(context);
  if (reply == kSsh2MsgUserauthSuccess) return true;
  if (reply != kSsh2MsgUserauthFailure) RaiseAccessDenied(context, reply);
  methods->assign(layer.Incoming().GetStringView());
  return false;
}

void AuthPassword(SshContext& context, const std::string& user) {
  SshPacketLayer& layer = *context.packet;
  // A server that asks its questions itself (one-time codes, PAM) takes
  // no password request: its keyboard-interactive questions are asked.
  std::string methods;
  if (QueryMethods(context, user, &methods)) return;
  // Keyboard-interactive is used only when the server offers it and does not offer password.
  if (!NameListHas(methods, "password") && NameListHas(methods, "keyboard-interactive")) {
    AuthKeyboardInteractive(context, user);
    return;
  }
  AuthPasswordRequests(context, user);
}

void AuthPasswordRequests(SshContext& context, const std::string& user) {
  SshPacketLayer& layer = *context.packet;
  int reply = 0;
  // A configured password is sent again on every attempt; otherwise the user is asked each time,
  // up to 256 characters.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SshSecret password;
    if (!context.settings.password.Empty()) {
      password.Assign(context.settings.password.Text());
    } else {
      // After a refusal the user is told before being asked again.
      const std::string prompt = (attempt > 0 ? std::string(MSG(SSH_PASSWORD_REFUSED)) + "\r\n" : std::string()) +
                                 FORMAT_MSG(SSH_CONNECT2_PASSWORD_PROMPT, user.c_str(), context.settings.host.c_str());
      if (!context.hooks.askSecret(context, nullptr, prompt, password, 256, false))
        RAISE_MSG(SSH_NO_ONE_TO_ASK, (user + "@" + context.settings.host).c_str());
    }
    {
      BeginAuthRequest(context, user, "password");
      SshBuffer& out = layer.Outgoing();
      // FALSE: a plain login, not a password change.
      out.PutByte(0);
      out.PutString(password.Text());
      SendAndWipe(layer);
    }
    reply = ReadAuthReply(context);
    if (reply == kSsh2MsgUserauthSuccess) return;
  }
  // After the last refusal, the last reply's type is reported.
  RaiseAccessDenied(context, reply);
}

void AuthPublicKeyFile(SshContext& context, const std::string& keyPath, const std::string& user) {
  // No pass-phrase can open a file that is not there: say so instead of asking.
  if (!KeyFileExists(keyPath)) {
    SshKeyFileStore* store = KeyFileStore();
    RAISE_MSG(AUTHFILE_ERROR_NO_KEY_FILE, (store ? store->ShownName(keyPath) : keyPath).c_str());
  }
  SshKeyPtr key = LoadPrivateKeyAsking(context, keyPath, user);
  SendPublicKeyRequest(context, *key);
  SshPacketLayer& layer = *context.packet;
  const int reply = ReadAuthReply(context);
  if (reply != kSsh2MsgUserauthSuccess) RaiseAccessDenied(context, reply);
  // A success packet must carry no payload.
  if (layer.Incoming().Length() != 0) layer.DisconnectWithError("Packet integrity error.");
}

SshKeyPtr LoadPrivateKeyAsking(SshContext& context, const std::string& keyPath, const std::string& user) {
  // An unencrypted key opens with the empty pass-phrase and needs no prompt.
  SshKeyPtr key = LoadAnyPrivateKey(keyPath, std::string());
  // A wrong pass-phrase asks again; a remembered one is tried first.
  for (int attempt = 0; !key && attempt < kAttempts; ++attempt) {
    const std::string prompt = (attempt > 0 ? std::string(MSG(SSH_PASSPHRASE_REFUSED)) + "\r\n" : std::string()) +
                               FORMAT_MSG(SSH_CONNECT2_DSA_PASSWORD_PROMPT, keyPath.c_str(), user.c_str());
    SshSecret passphrase;
    // The key path is passed only on the first attempt; a retry after a refusal gets no path.
    if (!context.hooks.askSecret(context, attempt == 0 ? keyPath.c_str() : nullptr, prompt, passphrase, 512, false))
      RAISE_MSG(SSH_NO_ONE_TO_ASK, keyPath.c_str());
    key = LoadAnyPrivateKey(keyPath, passphrase.Text());
    // A pass-phrase is remembered only once it has opened the key.
    if (key) context.hooks.rememberSecret(context, keyPath, passphrase);
  }
  if (!key) RAISE_MSG(SSH_CONNECT2_ERROR_BAD_PASSWORD);
  return key;
}

// Probes without a signature: PK_OK means the server would take this key, failure means it would
// not, and any other reply raises access denied. Nothing secret is sent, so the packet is not
// wiped.
bool ServerAcceptsKey(SshContext& context, const std::string& user, const SshKey& key, const std::string& blob) {
  SshPacketLayer& layer = *context.packet;
  BeginAuthRequest(context, user, "publickey");
  SshBuffer& out = layer.Outgoing();
  out.PutByte(0);
  out.PutString(PublicKeyAlgorithm(key, context.kex->serverSigAlgs));
  out.PutBytes(blob.data(), blob.size());
  layer.SendPacket();
  layer.FlushOutput();
  const int reply = ReadAuthReply(context);
  if (reply == kSsh2MsgUserauthPkOk) return true;
  if (reply != kSsh2MsgUserauthFailure) RaiseAccessDenied(context, reply);
  return false;
}

// The user comes from the settings, not from a parameter. The payload already holds user, service
// and method, so the packet starts with BeginPacket rather than BeginAuthRequest, and "publickey"
// is recorded afterwards.
void SendPublicKeyRequest(SshContext& context, const SshKey& key, const SshSigner& sign) {
  const SshSecureBytes& id = context.kex->sessionId;
  const std::string algorithm = PublicKeyAlgorithm(key, context.kex->serverSigAlgs);
  const std::string payload = BuildPublicKeyRequest(key, context.settings.user, id.data(), id.size(),
                                                    context.compatFlags, algorithm, sign);
  SshPacketLayer& layer = *context.packet;
  {
    layer.BeginPacket(kSsh2MsgUserauthRequest);
    layer.Outgoing().PutRaw(payload.data(), payload.size());
    SendAndWipe(layer);
  }
  NoteTried(context, "publickey");
}

}  // namespace talvine
