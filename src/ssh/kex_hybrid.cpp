// The hybrid methods: a post-quantum KEM beside X25519, as OpenSSH speaks
// them (sntrup761x25519-sha512) and as draft-ietf-sshm-mlkem-hybrid-kex
// specifies mlkem768x25519-sha256. The client sends its KEM public key and
// its X25519 key in one string; the server answers with the KEM ciphertext
// and its X25519 key; K is the method's digest of the two shared secrets,
// hashed into the exchange as a string.
#include "ssh/kex_hybrid.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "crypto/random.h"
#include "foundation/messages.h"
#include "ssh/kex_ephemeral.h"
#include "ssh/mlkem768.h"
#include "ssh/sntrup761.h"

namespace talvine {

namespace {

// Adapts RandomBytes to the callback form the sntrup761 routines take.
void KemRandomBytes(uint8_t* out, size_t length) { RandomBytes(out, length); }

void SntrupKeyPair(uint8_t* publicKey, uint8_t* secretKey) {
  Sntrup761KeyPair(publicKey, secretKey, KemRandomBytes);
}
// The sntrup761 encapsulation reports no failure, so this wrapper returns true.
bool SntrupEncapsulate(uint8_t* ciphertext, uint8_t* key, const uint8_t* publicKey) {
  Sntrup761Encapsulate(ciphertext, key, publicKey, KemRandomBytes);
  return true;
}

// 64 random bytes are split into the two 32-byte seeds that key generation takes, then wiped.
void MlkemKeyPair(uint8_t* publicKey, uint8_t* secretKey) {
  uint8_t seeds[64];
  RandomBytes(seeds, sizeof seeds);
  Mlkem768KeyPair(publicKey, secretKey, seeds, seeds + 32);
  OPENSSL_cleanse(seeds, sizeof seeds);
}
// Encapsulates a fresh 32-byte random message and passes the primitive's result through.
bool MlkemEncapsulate(uint8_t* ciphertext, uint8_t* key, const uint8_t* publicKey) {
  uint8_t m[32];
  RandomBytes(m, sizeof m);
  const bool ok = Mlkem768Encapsulate(ciphertext, key, publicKey, m);
  OPENSSL_cleanse(m, sizeof m);
  return ok;
}

// One entry per KEM: its sizes, the digest applied to the two joined secrets, and its primitives.
// FindHybridKem searches the entries by name.
const SshHybridKem kKems[] = {
    {"sntrup761", kSntrup761PublicKeyBytes, kSntrup761SecretKeyBytes, kSntrup761CiphertextBytes, "SHA512",
     SntrupKeyPair, SntrupEncapsulate, Sntrup761Decapsulate},
    {"mlkem768", kMlkem768PublicKeyBytes, kMlkem768SecretKeyBytes, kMlkem768CiphertextBytes, "SHA256", MlkemKeyPair,
     MlkemEncapsulate, Mlkem768Decapsulate},
};

constexpr size_t kX25519Bytes = 32;
constexpr size_t kKemSharedBytes = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Generates an X25519 key and writes its 32-byte public key into the given buffer.
PkeyPtr X25519New(uint8_t* publicKey) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  size_t length = kX25519Bytes;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey, &length) != 1 || length != kX25519Bytes)
    RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
  return key;
}

// The X25519 secret with the peer's key appended to `out`; false for a
// key that is no point or gives the all-zero result.
bool X25519Append(EVP_PKEY* own, const uint8_t* peerPublic, SshSecureBytes& out) {
  // `out` grows by 32 bytes only on success, so after a KEM secret it holds 64 bytes.
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic, kX25519Bytes));
  EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr) : nullptr;
  uint8_t secret[kX25519Bytes];
  size_t length = sizeof secret;
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &length) == 1 && length == kX25519Bytes;
  EVP_PKEY_CTX_free(ctx);
  if (ok) out.insert(out.end(), secret, secret + kX25519Bytes);
  OPENSSL_cleanse(secret, sizeof secret);
  return ok;
}

// K: the digest of both secrets, as an SSH string.
SshSecureBytes HybridSecret(const SshHybridKem& kem, const SshSecureBytes& secrets) {
  // The result is a 4-byte length and the digest: 68 bytes for SHA-512, 36 for SHA-256.
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(secrets.data(), secrets.size(), digest, &length, EVP_get_digestbyname(kem.digest), nullptr) != 1)
    RAISE_MSG(DH_ERROR_KEY_GEN_GEN);
  SshSecureBytes out(4 + length);
  PokeUint32(out.data(), length);
  std::memcpy(out.data() + 4, digest, length);
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

// The value we send is the KEM public key followed by our X25519 public key, in one buffer. `kem`
// refers to an entry of the static table.
class HybridEphemeral : public KexEphemeral {
 public:
  explicit HybridEphemeral(const SshHybridKem& kem) : kem(kem), publicValue(kem.publicKeyBytes + kX25519Bytes),
                                                       secretKey(kem.secretKeyBytes) {
    kem.keyPair(publicValue.data(), secretKey.data());
    x25519 = X25519New(publicValue.data() + kem.publicKeyBytes);
  }
  void PutPublic(SshBuffer& out) override { out.PutBytes(publicValue.data(), publicValue.size()); }
  SshSecureBytes Shared(SshBuffer& in, SshBuffer& serverWire) override {
    const std::string value = in.GetString();
    serverWire.PutString(value);
    // The reply must be exactly the ciphertext followed by a 32-byte X25519 key.
    if (value.size() != kem.ciphertextBytes + kX25519Bytes) return {};
    const uint8_t* reply = reinterpret_cast<const uint8_t*>(value.data());
    SshSecureBytes secrets(kKemSharedBytes);
    // The KEM secret fills the first 32 bytes, and the X25519 secret is appended after it.
    kem.decapsulate(secrets.data(), reply, secretKey.data());
    if (!X25519Append(x25519.get(), reply + kem.ciphertextBytes, secrets)) return {};
    return HybridSecret(kem, secrets);
  }

 private:
  const SshHybridKem& kem;
  std::vector<uint8_t> publicValue;
  SshSecureBytes secretKey;
  PkeyPtr x25519;
};

}  // namespace

const SshHybridKem* FindHybridKem(const std::string& name) {
  for (const SshHybridKem& kem : kKems)
    if (name == kem.name) return &kem;
  return nullptr;
}

std::unique_ptr<KexEphemeral> KexNewHybrid(const char* name) {
  const SshHybridKem* kem = FindHybridKem(name);
  if (kem == nullptr) RAISE_MSG(KEX_ERROR_BAD_KEX_ALG);
  return std::make_unique<HybridEphemeral>(*kem);
}

// The server side of the same exchange. It checks the client's length, encapsulates to its KEM key
// and adds its own X25519 key after the ciphertext. K is derived the same way as on the client.
bool KexHybridServerReply(const SshHybridKem& kem, const std::string& clientValue, std::string& reply,
                          SshSecureBytes& sharedSecret) {
  if (clientValue.size() != kem.publicKeyBytes + kX25519Bytes) return false;
  const uint8_t* client = reinterpret_cast<const uint8_t*>(clientValue.data());
  std::vector<uint8_t> out(kem.ciphertextBytes + kX25519Bytes);
  SshSecureBytes secrets(kKemSharedBytes);
  if (!kem.encapsulate(out.data(), secrets.data(), client)) return false;
  PkeyPtr own = X25519New(out.data() + kem.ciphertextBytes);
  if (!X25519Append(own.get(), client + kem.publicKeyBytes, secrets)) return false;
  reply.assign(reinterpret_cast<const char*>(out.data()), out.size());
  sharedSecret = HybridSecret(kem, secrets);
  return true;
}

}  // namespace talvine
