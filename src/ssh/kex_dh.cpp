// The client side of the key exchange methods (RFC 4253 section 8 with
// the MODP groups of RFC 2409 and RFC 3526; RFC 5656 and RFC 8731 for the
// curves; the group exchange and the hybrid methods in their own files)
// and the key derivation of RFC 4253 section 7.2.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "foundation/messages.h"
#include "ssh/kex.h"
#include "ssh/kex_ephemeral.h"
#include "ssh/ssh_connection.h"

#include <string>

namespace talvine {

namespace {

// Bounds the retries when a generated public value fails DhPublicValueValid; because the check
// comes after the count, up to eleven keys are tried before the error is raised.
constexpr int kMaxKeyAttempts = 10;

// Owns one BN_CTX from the secure heap and frees it on destruction; a null ctx after construction
// means allocation failed, and callers test for that themselves.
struct BnCtx {
  BnCtx() : ctx(BN_CTX_secure_new()) {}
  ~BnCtx() { BN_CTX_free(ctx); }
  BN_CTX* ctx;
};

}  // namespace

// Counts set bits from bit 0 up to the value's bit length, so zero, one and every power of two (2,
// 4, …) have fewer than two set bits and are refused. Values at or above the prime and negative
// values are refused too. For example, 6 (binary 110) passes against any larger prime.
bool DhPublicValueValid(const BIGNUM* value, const BIGNUM* prime) {
  if (BN_is_negative(value)) return false;
  int bits = 0;
  for (int i = 0; i <= BN_num_bits(value); ++i)
    if (BN_is_bit_set(value, i)) ++bits;
  return bits > 1 && BN_cmp(value, prime) < 0;
}

namespace {

// Maps a group name to a fixed prime with generator 2: "14" gives the 2048-bit prime, "16" the
// 4096-bit one and "18" the 8192-bit one. Any other name, including the "1" passed when no method
// is set, gives the 1024-bit prime.
DhGroup DhNewGroup(const char* name) {
  DhGroup group;
  BIGNUM* p = std::string(name) == "14"   ? BN_get_rfc3526_prime_2048(nullptr)
              : std::string(name) == "16" ? BN_get_rfc3526_prime_4096(nullptr)
              : std::string(name) == "18" ? BN_get_rfc3526_prime_8192(nullptr)
                                          : BN_get_rfc2409_prime_1024(nullptr);
  if (p == nullptr) RAISE_MSG(DH_ERROR_TO_HEX_P);
  group.p.reset(p);
  BIGNUM* g = BN_new();
  if (g == nullptr || !BN_set_word(g, 2)) {
    BN_free(g);
    RAISE_MSG(DH_ERROR_TO_HEX_G);
  }
  group.g.reset(g);
  return group;
}

}  // namespace

// Draws a random exponent and raises g to it mod p, keeping both results in the group. The loop
// repeats until the public value passes DhPublicValueValid.
void DhGenerateKey(DhGroup& group, int need, BN_CTX* ctx) {
  if (!group.p) RAISE_MSG(DH_ERROR_KEY_GEN_P);
  // The exponent is twice the key material in bits; for example, need 32 gives 512 bits, which
  // must stay below the prime's size, such as 2048, or the error reports both sizes.
  const int bits = 2 * need * 8;
  const int primeBits = BN_num_bits(group.p.get());
  if (bits >= primeBits) RAISE_MSG(DH_ERROR_KEY_GEN_GROUP, primeBits, bits);
  for (int attempts = 0;; ++attempts) {
    if (attempts > kMaxKeyAttempts) RAISE_MSG(DH_ERROR_KEY_GEN_TOO_MANY_BAD_KEYS);
    group.priv.reset(BN_secure_new());
    group.pub.reset(BN_new());
    if (!group.priv || !group.pub) RAISE_MSG(DH_ERROR_KEY_GEN_BN_NEW);
    if (!BN_rand(group.priv.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) RAISE_MSG(DH_ERROR_KEY_GEN_BN_RAND);
    // The exponent is marked constant-time before use, so the modular exponentiation does not
    // branch on its bits.
    BN_set_flags(group.priv.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(group.pub.get(), group.g.get(), group.priv.get(), group.p.get(), ctx, nullptr))
      RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
    if (DhPublicValueValid(group.pub.get(), group.p.get())) return;
  }
}

// Serialises the value as an SSH mpint, length prefix included, copies it into secure storage and
// wipes the scratch buffer. K enters the exchange hash and the key derivation in this form.
SshSecureBytes KexMpintSecret(const BIGNUM* value) {
  SshBuffer b;
  b.PutBignum2(value);
  SshSecureBytes out(b.Data(), b.Data() + b.Length());
  b.Wipe();
  return out;
}

namespace {

// Feeds data to the digest in SSH string form: a 4-byte length, then the bytes.
void HashString(EVP_MD_CTX* md, const void* data, size_t length) {
  uint8_t len[4];
  PokeUint32(len, static_cast<uint32_t>(length));
  EVP_DigestUpdate(md, len, 4);
  EVP_DigestUpdate(md, data, length);
}

}  // namespace

// Converts the number to its mpint form first, so both overloads hash K identically.
SshSecureBytes KexDeriveKey(const BIGNUM* sharedSecret, const uint8_t* hash, size_t hashLength, char letter,
                            const SshSecureBytes& sessionId, int need, const EVP_MD* hashDigest) {
  return KexDeriveKey(KexMpintSecret(sharedSecret), hash, hashLength, letter, sessionId, need, hashDigest);
}

// Hashes K, H, the letter and the session id for the first block. While the output is shorter than
// `need`, it adds a block hashing K, H and all output so far, then cuts the result to `need`. With
// SHA-256 and need 40, two 32-byte blocks are made and 24 bytes dropped.
SshSecureBytes KexDeriveKey(const SshSecureBytes& sharedSecret, const uint8_t* hash, size_t hashLength, char letter,
                            const SshSecureBytes& sessionId, int need, const EVP_MD* hashDigest) {
  // A null digest selects SHA-1.
  const EVP_MD* algorithm = hashDigest ? hashDigest : EVP_sha1();
  SshSecureBytes out;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  EVP_DigestInit_ex(md, algorithm, nullptr);
  EVP_DigestUpdate(md, sharedSecret.data(), sharedSecret.size());
  EVP_DigestUpdate(md, hash, hashLength);
  EVP_DigestUpdate(md, &letter, 1);
  EVP_DigestUpdate(md, sessionId.data(), sessionId.size());
  EVP_DigestFinal_ex(md, digest, &digestLength);
  out.insert(out.end(), digest, digest + digestLength);
  while (out.size() < static_cast<size_t>(need)) {
    EVP_DigestInit_ex(md, algorithm, nullptr);
    EVP_DigestUpdate(md, sharedSecret.data(), sharedSecret.size());
    EVP_DigestUpdate(md, hash, hashLength);
    // Each later block covers the whole output so far, not only the previous block.
    EVP_DigestUpdate(md, out.data(), out.size());
    EVP_DigestFinal_ex(md, digest, &digestLength);
    out.insert(out.end(), digest, digest + digestLength);
  }
  OPENSSL_cleanse(digest, sizeof digest);
  EVP_MD_CTX_free(md);
  out.resize(static_cast<size_t>(need));
  return out;
}

namespace {

// Classic Diffie-Hellman in a given group. `bn` is declared before `group`, so the context exists
// when the body generates the key and is freed after the group's numbers.
class DhEphemeral : public KexEphemeral {
 public:
  DhEphemeral(DhGroup chosen, int need) : group(std::move(chosen)) {
    // Key generation needs the context, so a failed secure allocation stops construction here.
    if (bn.ctx == nullptr) RAISE_MSG(DH_ERROR_DH_NEW);
    DhGenerateKey(group, need, bn.ctx);
  }
  void PutPublic(SshBuffer& out) override { out.PutBignum2(group.pub.get()); }
  // Reads the server's f and computes f^priv mod p. The result is returned as an mpint, or empty
  // when f is not acceptable.
  SshSecureBytes Shared(SshBuffer& in, SshBuffer& serverWire) override {
    BignumPtr f(BN_new());
    if (!f) RAISE_MSG(KEXDH_ERROR_BAD_SERVER_HOSTKEY);
    in.GetBignum2(f.get());
    // f is recorded for the exchange hash before it is checked, so the wire form is kept even for
    // a refused value.
    serverWire.PutBignum2(f.get());
    if (!DhPublicValueValid(f.get(), group.p.get())) return {};
    BignumPtr shared(BN_secure_new());
    BN_set_flags(group.priv.get(), BN_FLG_CONSTTIME);
    if (!shared ||
        !BN_mod_exp_mont_consttime(shared.get(), f.get(), group.priv.get(), group.p.get(), bn.ctx, nullptr))
      RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
    return KexMpintSecret(shared.get());
  }

 private:
  BnCtx bn;
  DhGroup group;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// X25519 and the NIST curves: the public values are strings, the shared
// secret (the X25519 output, or the x coordinate) is read as a
// big-endian number.
class EcdhEphemeral : public KexEphemeral {
 public:
  // `curve` is kept as a pointer, so the string passed in must outlive the object. "X25519"
  // selects the raw-key path; any other name is used as an EC group name.
  explicit EcdhEphemeral(const char* curve) : curve(curve), x25519(std::string(curve) == "X25519") {
    own.reset(x25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    if (!own) RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
  }
  void PutPublic(SshBuffer& out) override {
    // 160 bytes holds the 32-byte X25519 key or an encoded NIST point; the call writes the actual
    // length back.
    uint8_t value[160];
    size_t length = sizeof value;
    const bool ok = x25519 ? EVP_PKEY_get_raw_public_key(own.get(), value, &length) == 1
                           : EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, value,
                                                             sizeof value, &length) == 1;
    if (!ok) RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
    out.PutBytes(value, length);
  }
  SshSecureBytes Shared(SshBuffer& in, SshBuffer& serverWire) override {
    const std::string value = in.GetString();
    serverWire.PutString(value);
    // A null peer covers a wrong length, an undecodable value or a point that fails the public-key
    // check.
    PkeyPtr peer(PeerKey(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
    if (!peer) return {};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr);
    // The buffer size is an upper bound; derivation writes the secret's real length into `length`.
    SshSecureBytes secret(80);
    size_t length = secret.size();
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
                    EVP_PKEY_derive(ctx, secret.data(), &length) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};  // among others an all-zero X25519 result
    // Reading the secret as an unsigned number lets the mpint encoding drop leading zero bytes and
    // add a sign byte where needed.
    BignumPtr number(BN_bin2bn(secret.data(), static_cast<int>(length), BN_secure_new()));
    if (!number) RAISE_MSG(DH_ERROR_KEY_GEN_BN_NEW);
    return KexMpintSecret(number.get());
  }

 private:
  EVP_PKEY* PeerKey(const uint8_t* data, size_t length) {
    // An X25519 key must be exactly 32 bytes.
    if (x25519) return length == 32 ? EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, data, length) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(data), length),
        OSSL_PARAM_construct_end()};
    // For NIST curves, an EC key is built from the curve name and the encoded point, then checked
    // with EVP_PKEY_public_check before it is returned.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    // The point must lie on the curve.
    EVP_PKEY_CTX* check = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    const bool valid = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!valid) {
      EVP_PKEY_free(key);
      return nullptr;
    }
    return key;
  }

  const char* curve;
  bool x25519;
  PkeyPtr own;
};

// Looks up the method's digest by name, or uses SHA-1 when no method is set; an unknown name
// raises the bad-algorithm error.
const EVP_MD* KexDigest(const KexState& kex) {
  const EVP_MD* md = kex.method ? EVP_get_digestbyname(kex.method->digest) : EVP_sha1();
  if (md == nullptr) RAISE_MSG(KEX_ERROR_BAD_KEX_ALG);
  return md;
}

// Chooses the ephemeral by method type. Any type that is not ECDH, hybrid or group exchange falls
// through to a fixed Diffie-Hellman group.
std::unique_ptr<KexEphemeral> NewEphemeral(KexState& kex) {
  const int type = kex.method ? kex.method->kexType : kKexDhGroup1Sha1;
  if (type == kKexEcdh) return std::make_unique<EcdhEphemeral>(kex.method->group);
  if (type == kKexKemHybrid) return KexNewHybrid(kex.method->group);
  if (type == kKexDhGroupExchange) return KexNewGroupExchange(kex);
  return KexNewDh(DhNewGroup(kex.method ? kex.method->group : "1"), kex.need);
}

}  // namespace

std::unique_ptr<KexEphemeral> KexNewDh(DhGroup group, int need) {
  return std::make_unique<DhEphemeral>(std::move(group), need);
}

// Runs the client side of one exchange: it sends our value and reads the server's host key, value
// and signature. It then hashes the transcript into H, verifies the signature over H, and fills
// both directions' new key sets from K and H.
void KexDhGroup1Client(KexState& kex) {
  SshContext& context = kex.context;
  SshPacketLayer& layer = *context.packet;
  // For the group exchange, building the ephemeral already runs the group request and reply, so it
  // must come before the init message is sent.
  std::unique_ptr<KexEphemeral> ephemeral = NewEphemeral(kex);
  SshBuffer clientWire;
  ephemeral->PutPublic(clientWire);

  {
    layer.BeginPacket(ephemeral->InitMessage());  // KEXDH_INIT, KEX_ECDH_INIT, GEX_INIT
    layer.Outgoing().PutRaw(clientWire.Data(), clientWire.Length());
    layer.SendPacket();
    layer.FlushOutput();
  }

  // The reply's message number is one above the init, for example 30 and 31, or 32 and 33.
  layer.ReadPacketExpect(ephemeral->InitMessage() + 1);  // ... and their replies
  SshBuffer& in = layer.Incoming();
  const std::string blob = in.GetString();
  SshKeyPtr hostKey = KeyFromBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  if (!hostKey) RAISE_MSG(KEXDH_ERROR_DECODE_SERVER_HOSTKEY);
  // The key must be of the type agreed on, not any the server likes.
  if (kex.hostKeyType != kKeyUnspec && hostKey->type != kex.hostKeyType) RAISE_MSG(KEXDH_ERROR_DECODE_SERVER_HOSTKEY);
  // The host key must be checked by the callback before K is computed or the signature is
  // verified.
  if (!kex.checkHostKey) RAISE_MSG(KEXDH_ERROR_CHECK_SERVER_HOSTKEY);
  kex.checkHostKey(context, kex.host, *hostKey);
  SshBuffer serverWire;
  // Shared reads the server's value from the same packet and stores its wire form for the hash.
  const SshSecureBytes shared = ephemeral->Shared(in, serverWire);
  const std::string signature = in.GetString();
  // Any bytes left after the signature mean the reply was malformed.
  if (in.Length() != 0) layer.DisconnectWithError("Packet integrity error.");
  if (shared.empty()) layer.DisconnectWithError("bad server public DH value");

  // The exchange hash H.
  const EVP_MD* digest = KexDigest(kex);
  uint8_t hash[EVP_MAX_MD_SIZE];
  unsigned hashLength = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, digest, nullptr);
  // H covers both version strings and both KEXINIT payloads as strings. It then covers the host
  // key blob, the group exchange prelude, both public values and K.
  HashString(md, context.clientVersion.data(), context.clientVersion.size());
  HashString(md, context.serverVersion.data(), context.serverVersion.size());
  // The proposals are stored without their message byte, so the KEXINIT number is put back in
  // front to hash the payload as sent.
  const std::string ownInit = std::string(1, char(kSsh2MsgKexinit)) + kex.ownProposal;
  const std::string peerInit = std::string(1, char(kSsh2MsgKexinit)) + kex.peerProposal;
  HashString(md, ownInit.data(), ownInit.size());
  HashString(md, peerInit.data(), peerInit.size());
  HashString(md, blob.data(), blob.size());
  SshBuffer prelude;
  ephemeral->PutHashPrelude(prelude);
  // The prelude, both public values and K are already SSH-encoded, so they are added raw without
  // another length prefix.
  EVP_DigestUpdate(md, prelude.Data(), prelude.Length());
  EVP_DigestUpdate(md, clientWire.Data(), clientWire.Length());
  EVP_DigestUpdate(md, serverWire.Data(), serverWire.Length());
  EVP_DigestUpdate(md, shared.data(), shared.size());
  EVP_DigestFinal_ex(md, hash, &hashLength);
  EVP_MD_CTX_free(md);

  const uint8_t* sig = reinterpret_cast<const uint8_t*>(signature.data());
  // With no negotiated host key algorithm the key's default is used. Otherwise the signature must
  // match that algorithm.
  const int verified = kex.hostKeyAlgorithm.empty()
                           ? KeyVerify(*hostKey, sig, signature.size(), hash, hashLength, &kex.context.compatFlags)
                           : KeyVerifyAs(*hostKey, kex.hostKeyAlgorithm, sig, signature.size(), hash, hashLength,
                                         &kex.context.compatFlags);
  if (verified != 1) RAISE_MSG(KEXDH_ERROR_VERIFY_SERVER_HOSTKEY);
  // Only the first exchange's H becomes the session id; later rekeys keep it.
  if (kex.sessionId.empty()) kex.sessionId.assign(hash, hash + hashLength);

  auto derive = [&](char letter) {
    return KexDeriveKey(shared, hash, hashLength, letter, kex.sessionId, kex.need, digest);
  };
  // On the client, the send side uses the client-to-server letters A, C and E, and the receive
  // side uses B, D and F.
  SshKeySet& send = *kex.newKeys[static_cast<int>(SshDirection::kSend)];
  SshKeySet& receive = *kex.newKeys[static_cast<int>(SshDirection::kReceive)];
  // Each derived value is resized to the cipher's IV length, the cipher's key length or the MAC
  // key length before it is moved into the key set.
  auto fill = [](SshKeySet& keys, SshSecureBytes iv, SshSecureBytes key, SshSecureBytes mac, int macLength) {
    iv.resize(static_cast<size_t>(CipherIvLength(*keys.cipher)));
    key.resize(static_cast<size_t>(keys.cipher->keyLength));
    mac.resize(static_cast<size_t>(macLength));
    keys.iv = std::move(iv);
    keys.key = std::move(key);
    keys.macKey = std::move(mac);
  };
  fill(send, derive('A'), derive('C'), derive('E'), kex.macKeyLength[static_cast<int>(SshDirection::kSend)]);
  fill(receive, derive('B'), derive('D'), derive('F'), kex.macKeyLength[static_cast<int>(SshDirection::kReceive)]);
  OPENSSL_cleanse(hash, sizeof hash);
}

}  // namespace talvine
