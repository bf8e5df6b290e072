// The SSH1 login on the caller's thread: the session key exchange with the
// server and host keys, password or RSA authentication, and compression.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "config/host_config.h"
#include "crypto/cipher.h"
#include "crypto/random.h"
#include "foundation/messages.h"
#include "foundation/secret.h"
#include "foundation/secure_bytes.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh1_connection.h"

namespace talvine {

namespace {

// The session key is 32 bytes; the RSA challenge answer below also left-pads its decrypted number
// to this length before hashing.
constexpr size_t kSessionKeyLength = 32;
// The cookie is read raw from the server's public-key packet, is the last input to the session id
// hash, and is echoed back unchanged in the session-key packet.
constexpr size_t kCookieLength = 8;
constexpr uint32_t kClientProtocolFlags = 3;

// Returns the raw digest bytes, not hex. A failing digest raises the RSA encryption error, because
// both callers are in the key exchange or the challenge answer.
std::string Md5(const std::string& data) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) RAISE_MSG(RSA_ERROR_ENCRYPT);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Returns the big-endian bytes of the named key component. BN_num_bytes counts only significant
// bytes, so there are no leading zero bytes. A key without that component raises instead of
// yielding an empty string.
std::string NumberBytes(const SshKey& key, const char* name) {
  BignumPtr n = KeyNumber(key, name);
  if (!n) RAISE_MSG(RSA_ERROR_ENCRYPT);
  std::string bytes(static_cast<size_t>(BN_num_bytes(n.get())), '\0');
  BN_bn2bin(n.get(), reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// A public key as the server sends it: bit count, exponent, modulus.
SshKeyPtr ReadServerKey(SshBuffer& in) {
  in.GetUint32();  // the bit count; the modulus says it again
  BignumPtr e(BN_new()), n(BN_new());
  in.GetBignum1(e.get());
  in.GetBignum1(n.get());
  SshKeyPtr key = KeyNew(kKeyRsa1);
  // A null result is not checked here: the caller reads the whole packet first, then rejects a
  // null key together with leftover bytes.
  if (!KeySetRsa(*key, n.get(), e.get())) return nullptr;
  return key;
}

// A number's bytes as a big number sees them: no leading zeros.
std::string WithoutLeadingZeros(std::string bytes) {
  // For example, bytes 00 00 7F give first = 2 and leave 7F. All-zero input gives npos, so the
  // whole string is erased and the result is empty.
  const size_t first = bytes.find_first_not_of('\0');
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
  return bytes;
}

// The wipe comes after the flush because sending reads the outgoing buffer; wiping first would put
// zeros on the wire.
void SendWiped(SshPacketLayer& layer) {
  layer.SendPacket();
  layer.FlushOutput();
  layer.WipeOutgoing();  // it held a secret in the clear
}

}  // namespace

// The order is fixed. The packet layer must exist before the version exchange. The key exchange
// installs the cipher before authentication sends any secret. Compression is requested only after
// authentication, and kexDone is set last.
void TSSH1Connection::Connect() {
  TTCPConnection::Connect();
  InstallHooks();
  context.ssh2 = false;
  context.packet = std::make_unique<SshPacketLayer>(context, false);
  if (diagnosticSink) context.packet->SetDiagnosticSink(diagnosticSink);
  context.packet->ResetPacketLayer();
  ExchangeVersions();
  ApplyHostSettings();
  Ssh1KeyExchange(context.settings.host);
  Ssh1Authenticate(context.settings.authType);
  if (context.settings.compressionLevel1 > 0) StartCompression(context.settings.compressionLevel1);
  context.packet->kexDone = 1;
}

void TSSH1Connection::Ssh1KeyExchange(const std::string& host) {
  SshPacketLayer& layer = *context.packet;
  int cipher = CipherSsh1Number(context.settings.cipherIndex);

  layer.ReadPacketExpect(kSsh1SmsgPublicKey);
  SshBuffer& in = layer.Incoming();
  std::string cookie(kCookieLength, '\0');
  in.GetRaw(cookie.data(), cookie.size());
  SshKeyPtr serverKey = ReadServerKey(in);
  SshKeyPtr hostKey = ReadServerKey(in);
  login.protocolFlags = in.GetUint32();
  login.supportedCiphers = in.GetUint32();
  login.supportedAuthentications = in.GetUint32();
  // Bytes left over after the three flag words, or a key that could not be built, count as a
  // malformed packet and end the connection.
  if (in.Length() != 0 || !serverKey || !hostKey)
    layer.DisconnectWithError("Packet integrity error. (%d)", kSsh1SmsgPublicKey);

  // A server cannot talk its way past this: a new or changed key is asked
  // about exactly as for SSH2, and refused when there is no one to ask.
  CheckHostKey(context, KnownHostName(host, context.settings.port), *hostKey, "known_hosts");

  const std::string hostN = NumberBytes(*hostKey, "n");
  const std::string serverN = NumberBytes(*serverKey, "n");
  // The session id is MD5 over the host modulus, the server modulus and the cookie. It is used
  // twice: to mask the session key sent to the server, and to salt the RSA challenge answer.
  const std::string sessionId = Md5(hostN + serverN + cookie);
  std::copy(sessionId.begin(), sessionId.end(), login.sessionId);

  RandomStir();
  SshSecureBytes sessionKey(kSessionKeyLength);
  std::string number;
  // The number is encrypted as a big number's bytes; a key whose first
  // byte would vanish as a leading zero is drawn again, so that no server
  // has to right-align what it decrypts.
  do {
    RandomBytes(sessionKey.data(), sessionKey.size());
  } while ((sessionKey[0] ^ login.sessionId[0]) == 0);
  number.assign(reinterpret_cast<const char*>(sessionKey.data()), sessionKey.size());
  // Only the first sizeof login.sessionId bytes are masked; the remaining bytes of the 32-byte key
  // go as drawn. The unmasked key itself is what gets installed below.
  for (size_t i = 0; i < sizeof login.sessionId; i++) number[i] = static_cast<char>(number[i] ^ login.sessionId[i]);

  const int serverBits = KeyBits(*serverKey);
  const int hostBits = KeyBits(*hostKey);
  // The smaller key encrypts first and the larger key encrypts that result, so the larger must
  // exceed the smaller by kKeyBitsReserved bits for the inner value to fit. With equal sizes the
  // host key goes first.
  const bool serverFirst = serverBits < hostBits;
  const SshKey& smaller = serverFirst ? *serverKey : *hostKey;
  const SshKey& larger = serverFirst ? *hostKey : *serverKey;
  if (serverFirst && hostBits < serverBits + kKeyBitsReserved)
    layer.DisconnectWithError("respond_to_rsa_challenge: host_key %d < public_key %d + SSH_KEY_BITS_RESERVED %d",
                              hostBits, serverBits, kKeyBitsReserved);
  if (!serverFirst && serverBits < hostBits + kKeyBitsReserved)
    layer.DisconnectWithError("respond_to_rsa_challenge: public_key %d < host_key %d + SSH_KEY_BITS_RESERVED %d",
                              serverBits, hostBits, kKeyBitsReserved);
  // Each ciphertext is stripped of leading zeros, so the outer step encrypts the inner result as a
  // number. The masked plaintext is wiped as soon as it has been encrypted.
  std::string inner = WithoutLeadingZeros(Ssh1PublicEncrypt(number, smaller));
  WipeSecretText(number);
  const std::string encrypted = WithoutLeadingZeros(Ssh1PublicEncrypt(inner, larger));

  // Any cipher other than DES, 3DES or Blowfish falls back to 3DES. The choice must then have its
  // bit set in the server's supportedCiphers mask, or the connection ends.
  if (cipher != kSsh1CipherDes && cipher != kSsh1Cipher3des && cipher != kSsh1CipherBlowfish) cipher = kSsh1Cipher3des;
  if ((login.supportedCiphers & (1u << cipher)) == 0)
    layer.DisconnectWithError("Selected cipher type %.100s not supported by server.",
                              CipherNameByNumber(cipher).c_str());
  login.cipherNumber = cipher;

  layer.BeginPacket(kSsh1CmsgSessionKey);
  SshBuffer& out = layer.Outgoing();
  out.PutByte(static_cast<uint8_t>(cipher));
  out.PutRaw(cookie.data(), cookie.size());
  // The doubly encrypted bytes are sent as an SSH1 big number, so they are converted back into one
  // here.
  BignumPtr value(BN_bin2bn(reinterpret_cast<const uint8_t*>(encrypted.data()), static_cast<int>(encrypted.size()),
                            nullptr));
  out.PutBignum1(value.get());
  out.PutUint32(kClientProtocolFlags);
  layer.SendPacket();
  layer.FlushOutput();

  // The cipher is installed only after the session-key packet is flushed, so that packet does not
  // go out under it. The success reply read afterwards is read with the new key in place.
  layer.SetSsh1SessionKey(sessionKey.data(), static_cast<int>(sessionKey.size()), cipher);
  context.sendCipherName = CipherNameByNumber(cipher);
  OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
  layer.ReadPacketExpect(kSsh1SmsgSuccess);
}

void TSSH1Connection::Ssh1Authenticate(int method) {
  SshPacketLayer& layer = *context.packet;
  // SSH1 has no agent or key search of ours: its automatic login is a password.
  if (method == kAuthAuto) method = kAuthPassword;
  if (method != kAuthPassword && method != kAuthRsa) RAISE_MSG(SSH1_LOGIN_AUTH);
  if (login.supportedAuthentications == 0) RAISE_MSG(SSH_CONNECT1_ERROR_NO_AUTH_METHODS);

  layer.BeginPacket(kSsh1CmsgUser);
  layer.Outgoing().PutString(context.settings.user);
  layer.SendPacket();
  layer.FlushOutput();
  // Success right after the user name ends authentication. Failure means a method is needed, and
  // any other reply raises with its type.
  const int reply = layer.ReadPacket();
  if (reply == kSsh1SmsgSuccess) return;  // the server needs no authentication
  if (reply != kSsh1SmsgFailure) RAISE_MSG(SSH_CONNECT1_ERROR_BAD_RESPONCE_ON_USER, reply);

  bool done = false;
  // A method runs only when the server advertises its bit; otherwise done stays false and the
  // login raises permission denied.
  if (method == kAuthPassword && (login.supportedAuthentications & (1u << kSsh1AuthPassword)) != 0)
    done = Ssh1AuthPassword();
  else if (method == kAuthRsa && (login.supportedAuthentications & (1u << kSsh1AuthRsa)) != 0)
    done = Ssh1AuthRsa(context.settings.identityFile);
  if (!done) RAISE_MSG(SSH_CONNECT1_ERROR_PERMISION_DENIED);
}

bool TSSH1Connection::Ssh1AuthPassword() {
  SshPacketLayer& layer = *context.packet;
  const std::string& user = context.settings.user;
  for (int attempt = 0; attempt < kPasswordAttempts; attempt++) {
    SshSecret password;
    // The configured password is tried once; it will not be right later.
    if (attempt == 0 && !context.settings.password.Empty()) {
      password.Assign(context.settings.password.Text());
    } else {
      // Traced with no configured password: attempt 0 prompts plainly and later attempts add the
      // refusal note. With one configured: attempt 0 sends it, attempt 1 prompts plainly, and
      // attempt 2 and later add the note.
      const bool refused_before = attempt > (context.settings.password.Empty() ? 0 : 1);
      const std::string prompt = (refused_before ? std::string(MSG(SSH_PASSWORD_REFUSED)) + "\r\n" : std::string()) +
                                 FORMAT_MSG(SSH_CONNECT2_PASSWORD_PROMPT, user.c_str(), context.settings.host.c_str());
      // When no one answers the prompt, the login raises instead of sending an empty password.
      if (!context.hooks.askSecret(context, nullptr, prompt, password, 256, false))
        RAISE_MSG(SSH_NO_ONE_TO_ASK, (user + "@" + context.settings.host).c_str());
    }
    layer.BeginPacket(kSsh1CmsgAuthPassword);
    layer.Outgoing().PutString(password.Text());
    SendWiped(layer);
    // Any reply but success counts as a refusal and moves to the next attempt. Once every attempt
    // is used, the wrong-password error is raised.
    if (layer.ReadPacket() == kSsh1SmsgSuccess) return true;
  }
  RAISE_MSG(SSH_CONNECT1_WRONG_PASSWORD);
}

bool TSSH1Connection::Ssh1AuthRsa(const std::string& keyPath) {
  SshPacketLayer& layer = *context.packet;
  std::string comment;
  // Only the public half is needed to offer the key. A Failure reply returns false, so the caller
  // reports permission denied.
  SshKeyPtr publicKey = LoadSsh1PublicKey(keyPath, &comment);
  if (!publicKey) layer.DisconnectWithError("Unable to load key |%s|", keyPath.c_str());

  BignumPtr n = KeyNumber(*publicKey, "n");
  if (!n) layer.DisconnectWithError("Unable to load key |%s|", keyPath.c_str());
  layer.BeginPacket(kSsh1CmsgAuthRsa);
  layer.Outgoing().PutBignum1(n.get());
  layer.SendPacket();
  layer.FlushOutput();
  int reply = layer.ReadPacket();
  if (reply == kSsh1SmsgFailure) return false;  // the server does not take this key
  if (reply != kSsh1SmsgAuthRsaChallenge) RAISE_MSG(SSH_CONNECT1_ERROR_RSA_PROTOCOL_ERROR, reply);

  BignumPtr challenge(BN_new());
  layer.Incoming().GetBignum1(challenge.get());
  if (layer.Incoming().Length() != 0)
    layer.DisconnectWithError("Packet integrity error. (%d)", kSsh1SmsgAuthRsaChallenge);

  // The private key is first tried with an empty passphrase. Only if that fails is the user asked,
  // once, and the passphrase is remembered only after it has loaded the key.
  SshKeyPtr privateKey = LoadKeyFile(kKeyRsa1, keyPath, "", &comment);
  if (!privateKey) {
    const std::string prompt = FORMAT_MSG(SSH_CONNECT1_ENTER_PASSWORD_FOR_RSA_KEY, keyPath.c_str(),
                                          context.settings.user.c_str(), comment.c_str());
    SshSecret passphrase;
    if (context.hooks.askSecret(context, keyPath.c_str(), prompt, passphrase, 512, false))
      privateKey = LoadKeyFile(kKeyRsa1, keyPath, passphrase.Text(), &comment);
    if (!privateKey) RAISE_MSG(SSH_CONNECT1_ERROR_BAD_PASSWORD);
    if (context.hooks.rememberSecret) context.hooks.rememberSecret(context, keyPath, passphrase);
  }

  // The challenge number goes to bytes and is decrypted with the private key. The plaintext is
  // stripped to its numeric value and left-padded with zeros to 32 bytes, then MD5'd with the
  // session id.
  std::string encrypted(static_cast<size_t>(BN_num_bytes(challenge.get())), '\0');
  BN_bn2bin(challenge.get(), reinterpret_cast<uint8_t*>(encrypted.data()));
  std::string plain;
  try {
    plain = Ssh1PrivateDecrypt(encrypted, *privateKey);
  } catch (const TException&) {
    layer.DisconnectWithError("respond_to_rsa_challenge: rsa_private_decrypt failed");
  }
  plain = WithoutLeadingZeros(plain);  // the challenge is a number
  if (plain.empty() || plain.size() > kSessionKeyLength)
    layer.DisconnectWithError("respond_to_rsa_challenge: bad challenge length %d", static_cast<int>(plain.size()));
  // For example, a 31-byte plaintext gets one zero byte in front, so the hash input is always 32
  // bytes plus the session id.
  std::string buffer(kSessionKeyLength - plain.size(), '\0');
  buffer += plain;
  WipeSecretText(plain);
  const std::string response =
      Md5(buffer + std::string(reinterpret_cast<const char*>(login.sessionId), sizeof login.sessionId));
  WipeSecretText(buffer);

  layer.BeginPacket(kSsh1CmsgAuthRsaResponse);
  layer.Outgoing().PutRaw(response.data(), response.size());
  SendWiped(layer);
  reply = layer.ReadPacket();
  if (reply == kSsh1SmsgSuccess) return true;
  if (reply == kSsh1SmsgFailure) return false;
  RAISE_MSG(SSH_CONNECT1_ERROR_RSA_RESP_PROTOCOL_ERROR, reply);
}

// The layer starts compressing only after Success. Failure means the server refused, and any other
// reply raises as an unexpected type.
void TSSH1Connection::StartCompression(int level) {
  SshPacketLayer& layer = *context.packet;
  layer.BeginPacket(kSsh1CmsgRequestCompression);
  layer.Outgoing().PutUint32(static_cast<uint32_t>(level));
  layer.SendPacket();
  layer.FlushOutput();
  const int reply = layer.ReadPacket();
  if (reply == kSsh1SmsgFailure) RAISE_MSG(SSH1_LOGIN_COMPRESSION_REFUSED);
  if (reply != kSsh1SmsgSuccess) RAISE_MSG(SSH1_LOGIN_COMPRESSION_TYPE);
  layer.StartSsh1Compression(level);
}

}  // namespace talvine
