#include "ssh/auth.h"

#include "config/host_config.h"
#include "foundation/messages.h"
#include "ssh/kex.h"
#include "ssh/key_file.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

constexpr int kAttempts = 3;

void SendAndWipe(SshPacketLayer& layer) {
  layer.SendPacket();
  layer.FlushOutput();
  // The packet may have held a password in the clear.
  layer.WipeOutgoing();
}

// The data a public-key signature covers, without the signature.
std::string SignedData(const SshKey& key, const std::string& blob, const std::string& user, const uint8_t* sessionId,
                       size_t sessionIdLength, bool rawSessionId, const char* service) {
  SshBuffer b;
  if (rawSessionId)
    b.PutRaw(sessionId, sessionIdLength);
  else
    b.PutBytes(sessionId, sessionIdLength);
  b.PutByte(kSsh2MsgUserauthRequest);
  b.PutString(user);
  b.PutString(service);
  b.PutString("publickey");
  b.PutByte(1);
  b.PutString(KeySshName(key));
  b.PutBytes(blob.data(), blob.size());
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace

std::string BuildPublicKeyRequest(const SshKey& key, const std::string& user, const uint8_t* sessionId,
                                  size_t sessionIdLength, uint32_t compat) {
  const std::string blob = KeyToBlob(&key);
  const bool bugService = compat & SSH_BUG_USERAUTH_SERVICE;
  const bool rawId = compat & SSH_BUG_RAW_SESSION_ID;
  std::string data = SignedData(key, blob, user, sessionId, sessionIdLength, rawId,
                                bugService ? "ssh-userauth" : "ssh-connection");
  const std::string signature =
      KeySign(key, reinterpret_cast<const uint8_t*>(data.data()), data.size(), compat);
  // The request itself always names ssh-connection.
  if (bugService) data = SignedData(key, blob, user, sessionId, sessionIdLength, true, "ssh-connection");
  const size_t skip = (rawId || bugService ? 0 : 4) + sessionIdLength + 1;
  if (data.size() < skip) RaiseError("userauth_pubkey: internal error");
  SshBuffer b;
  b.PutRaw(data.data() + skip, data.size() - skip);
  b.PutBytes(signature.data(), signature.size());
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

void AuthenticateSsh2(SshContext& context, const std::string& user, int method) {
  SshPacketLayer& layer = *context.packet;
  while (layer.kexDone.load() == 0) layer.ReadPacket();

  {
    layer.BeginPacket(kSsh2MsgServiceRequest);
    layer.Outgoing().PutString("ssh-userauth");
    SendAndWipe(layer);
  }
  uint32_t length = 0;
  const int reply = layer.ReadPacket(&length);
  if (reply != kSsh2MsgServiceAccept) RAISE_MSG(SSH_CONNECT2_ERROR_SERVICE_DENIED, reply);
  if (layer.Incoming().Length() > 0) layer.Incoming().GetStringView();
  if (layer.Incoming().Length() != 0) layer.DisconnectWithError("Packet integrity error.");

  if (method == kAuthPassword)
    AuthPassword(context, user);
  else if (method == kAuthDsa)
    AuthPublicKeyFile(context, context.settings.identityFile, user);
  else
    RAISE_MSG(SSH2_LOGIN_METHOD);
}

void AuthPassword(SshContext& context, const std::string& user) {
  SshPacketLayer& layer = *context.packet;
  int reply = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SshSecret password;
    if (!context.settings.password.Empty()) {
      password.Assign(context.settings.password.Text());
    } else {
      const std::string prompt =
          FORMAT_MSG(SSH_CONNECT2_PASSWORD_PROMPT, user.c_str(), context.settings.host.c_str());
      if (!context.hooks.askSecret(context, nullptr, prompt, password, 256, false))
        RAISE_MSG(SSH_NO_ONE_TO_ASK, (user + "@" + context.settings.host).c_str());
    }
    {
      layer.BeginPacket(kSsh2MsgUserauthRequest);
      SshBuffer& out = layer.Outgoing();
      out.PutString(user);
      out.PutString("ssh-connection");
      out.PutString("password");
      out.PutByte(0);
      out.PutString(password.Text());
      SendAndWipe(layer);
    }
    reply = layer.ReadPacket();
    if (reply == kSsh2MsgUserauthSuccess) return;
  }
  RAISE_MSG(SSH_CONNECT2_ERROR_ACCESS_DENIED, reply);
}

void AuthPublicKeyFile(SshContext& context, const std::string& keyPath, const std::string& user) {
  SshKeyPtr key = LoadAnyPrivateKey(keyPath, std::string());
  if (!key) {
    const std::string prompt = FORMAT_MSG(SSH_CONNECT2_DSA_PASSWORD_PROMPT, keyPath.c_str(), user.c_str());
    SshSecret passphrase;
    if (!context.hooks.askSecret(context, keyPath.c_str(), prompt, passphrase, 512, false))
      RAISE_MSG(SSH_NO_ONE_TO_ASK, keyPath.c_str());
    key = LoadAnyPrivateKey(keyPath, passphrase.Text());
    if (!key) RAISE_MSG(SSH_CONNECT2_ERROR_BAD_PASSWORD);
    context.hooks.rememberSecret(context, keyPath, passphrase);
  }
  SendPublicKeyRequest(context, *key);
  SshPacketLayer& layer = *context.packet;
  uint32_t length = 0;
  const int reply = layer.ReadPacket(&length);
  if (reply != kSsh2MsgUserauthSuccess) RAISE_MSG(SSH_CONNECT2_ERROR_ACCESS_DENIED, reply);
  if (layer.Incoming().Length() != 0) layer.DisconnectWithError("Packet integrity error.");
}

void SendPublicKeyRequest(SshContext& context, const SshKey& key) {
  const SshSecureBytes& id = context.kex->sessionId;
  const std::string payload =
      BuildPublicKeyRequest(key, context.settings.user, id.data(), id.size(), context.compatFlags);
  SshPacketLayer& layer = *context.packet;
  {
    layer.BeginPacket(kSsh2MsgUserauthRequest);
    layer.Outgoing().PutRaw(payload.data(), payload.size());
    SendAndWipe(layer);
  }
}

}  // namespace talvine
