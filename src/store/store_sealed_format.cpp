/*
 * Implements the second store format. Create fills a fresh header and wraps a random data key
 * under a scrypt key derived from the password. Open checks that header's checksum and fields,
 * derives the same scrypt key and unwraps the data key, so a damaged header and a wrong password
 * raise different errors. Either returns an object holding the data key, the store id and one
 * cipher and context that Seal and Unseal reuse for every block. Each block is bound by the AEAD
 * to the store id and its own number.
 */
#include "store/store_sealed_format.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "foundation/messages.h"

namespace talvine {

namespace {

const char kMagic[8] = {'T', 'L', 'V', 'N', 'S', 'G', 'E', '2'};
constexpr size_t kKeySize = 32;

// Header fields.
constexpr int kOffVersion = 8;
constexpr int kOffAead = 12;
constexpr int kOffKdf = 16;
constexpr int kOffLog2N = 20;
constexpr int kOffR = 24;
constexpr int kOffP = 28;
constexpr int kOffSalt = 32;
constexpr int kSaltSize = 32;
constexpr int kOffId = 64;
constexpr int kAssociatedSize = 128;  // bytes 0-127 are the wrapped key's associated data
constexpr int kOffWrapNonce = 128;
constexpr int kOffWrappedKey = 140;
constexpr int kOffWrapTag = 172;
constexpr int kOffChecksum = 224;
constexpr uint32_t kKdfScrypt = 1;

// Bounds on what a header may ask of scrypt: memory (128 r N bytes) and
// work (N r p), so a hostile file cannot exhaust the machine.
constexpr uint64_t kMaxKdfMemory = 1ULL << 30;
constexpr uint64_t kMaxKdfWork = 1ULL << 24;

// Little-endian. The cast on the top byte keeps a shift by 24 out of int's sign bit.
uint32_t Get32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24; }

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool AllZero(const uint8_t* at, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (at[i] != 0) return false;
  return true;
}

// Covers bytes 0-223, the whole header before the checksum field.
void Checksum(const TSealedHeader& header, uint8_t* out) {
  if (EVP_Digest(header.data(), kOffChecksum, out, nullptr, EVP_sha256(), nullptr) != 1)
    RaiseError("TStoreSealedFormat. SHA-256 failed.");
}

// The limits on log2N, r and p keep both products within uint64. The default 16, 8, 1 needs 128 *
// 8 * 65536 = 64 MiB, within 1 GiB, and 524,288 steps of work, within 16,777,216.
bool CostAllowed(const TStoreKdfCost& cost) {
  if (cost.log2N < 1 || cost.log2N > 30 || cost.r < 1 || cost.r > 1024 || cost.p < 1 || cost.p > 1024) return false;
  const uint64_t n = 1ULL << cost.log2N;
  return 128ULL * cost.r * n <= kMaxKdfMemory && n * cost.r * cost.p <= kMaxKdfWork;
}

SshSecureBytes DeriveKey(const std::string& password, const uint8_t* salt, const TStoreKdfCost& cost) {
  SshSecureBytes key(kKeySize);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  uint64_t n = 1ULL << cost.log2N;
  uint32_t r = cost.r, p = cost.p;
  // OpenSSL's ceiling is set 1 MiB above the bound CostAllowed checks, leaving room for scrypt's
  // use beyond 128 r N bytes.
  uint64_t maxMemory = kMaxKdfMemory + (1ULL << 20);
  // An empty password is still passed as a valid pointer, with length 0.
  static const char kEmpty[1] = {0};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(password.empty() ? kEmpty : password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), kSaltSize),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
      OSSL_PARAM_construct_end()};
  const bool ok = context && EVP_KDF_derive(context, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  // The context and the KDF are freed before any raise.
  if (!ok) RaiseError("TStoreSealedFormat. scrypt failed.");
  return key;
}

EVP_CIPHER* FetchAead(uint32_t aead) {
  // An unknown id gives no name and raises below.
  const char* name = aead == kStoreAesGcm ? "AES-256-GCM" : aead == kStoreChaChaPoly ? "ChaCha20-Poly1305" : nullptr;
  EVP_CIPHER* cipher = name ? EVP_CIPHER_fetch(nullptr, name, nullptr) : nullptr;
  if (cipher == nullptr) RaiseError("TStoreSealedFormat. The AEAD cipher is not available.");
  return cipher;
}

// One AEAD pass; `tag` is written when sealing and checked when opening.
bool Aead(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, bool seal, const uint8_t* key, const uint8_t* nonce,
          const uint8_t* associated, size_t associatedSize, const uint8_t* in, size_t size, uint8_t* out,
          uint8_t* tag) {
  int length = 0;
  // Both ciphers take a 12-byte nonce by default.
  if (EVP_CipherInit_ex2(context, cipher, key, nonce, seal ? 1 : 0, nullptr) != 1) return false;
  // Associated data goes in with a null output buffer, before any payload.
  if (EVP_CipherUpdate(context, nullptr, &length, associated, static_cast<int>(associatedSize)) != 1) return false;
  // The whole input must come out in one update, since both ciphers are stream-like.
  if (EVP_CipherUpdate(context, out, &length, in, static_cast<int>(size)) != 1 || static_cast<size_t>(length) != size)
    return false;
  // When opening, the expected tag must be set before the final step, which then verifies it.
  if (!seal &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kSealedTagSize), tag) != 1)
    return false;
  uint8_t rest[32];  // neither cipher gives bytes at the end
  if (EVP_CipherFinal_ex(context, rest, &length) != 1 || length != 0) return false;
  // When sealing, the tag exists only after the final step.
  if (seal && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kSealedTagSize), tag) != 1)
    return false;
  return true;
}

// A cipher context for one call, freed on every way out.
struct TAeadCall {
  EVP_CIPHER* cipher;
  EVP_CIPHER_CTX* context;
  // If the context cannot be made it stays null, and callers check it; the destructor still frees
  // the cipher.
  explicit TAeadCall(uint32_t aead) : cipher(FetchAead(aead)), context(EVP_CIPHER_CTX_new()) {}
  ~TAeadCall() {
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
  }
};

void Random(uint8_t* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) RaiseError("TStoreSealedFormat. No random bytes.");
}

}  // namespace

bool IsSealedStoreStart(const uint8_t* bytes, size_t size) {
  return size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

TStoreSealedFormat::TStoreSealedFormat(uint32_t aead, const uint8_t* storeId, SshSecureBytes dataKey)
    : aead(aead), key(std::move(dataKey)), cipher(FetchAead(aead)), context(EVP_CIPHER_CTX_new()) {
  std::memcpy(id.data(), storeId, id.size());
  // A throwing constructor runs no destructor, so the cipher is freed here before raising.
  if (context == nullptr) {
    EVP_CIPHER_free(cipher);
    RaiseError("TStoreSealedFormat. No cipher context.");
  }
}

TStoreSealedFormat::~TStoreSealedFormat() {
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(cipher);
}

std::unique_ptr<TStoreSealedFormat> TStoreSealedFormat::Create(const std::string& password,
                                                               const TStoreKdfCost& cost, TStoreAead aead,
                                                               TSealedHeader& header) {
  if (!CostAllowed(cost)) RaiseError("TStoreSealedFormat::Create. The scrypt cost is out of bounds.");
  header.fill(0);
  // Every byte of 0-127 must be final before sealing, because that range is the wrapped key's
  // associated data.
  std::memcpy(header.data(), kMagic, sizeof kMagic);
  Put32(header.data() + kOffVersion, 2);
  Put32(header.data() + kOffAead, aead);
  Put32(header.data() + kOffKdf, kKdfScrypt);
  Put32(header.data() + kOffLog2N, cost.log2N);
  Put32(header.data() + kOffR, cost.r);
  Put32(header.data() + kOffP, cost.p);
  Random(header.data() + kOffSalt, kSaltSize);
  Random(header.data() + kOffId, kSealedIdSize);
  Random(header.data() + kOffWrapNonce, kSealedNonceSize);
  SshSecureBytes dataKey(kKeySize);
  Random(dataKey.data(), dataKey.size());
  const SshSecureBytes wrapKey = DeriveKey(password, header.data() + kOffSalt, cost);
  TAeadCall call(aead);
  // The data key is sealed under the password's key, with the output and tag going straight into
  // the header.
  if (!call.context || !Aead(call.context, call.cipher, true, wrapKey.data(), header.data() + kOffWrapNonce,
                             header.data(), kAssociatedSize, dataKey.data(), kKeySize,
                             header.data() + kOffWrappedKey, header.data() + kOffWrapTag))
    RaiseError("TStoreSealedFormat::Create. Sealing the data key failed.");
  // Taken last, since the checksum covers the wrapped key and its tag.
  Checksum(header, header.data() + kOffChecksum);
  return std::unique_ptr<TStoreSealedFormat>(new TStoreSealedFormat(aead, header.data() + kOffId, std::move(dataKey)));
}

std::unique_ptr<TStoreSealedFormat> TStoreSealedFormat::Open(const TSealedHeader& header,
                                                             const std::string& password) {
  uint8_t sum[32];
  Checksum(header, sum);
  // The checksum comes first, so a damaged header reports a header error rather than a wrong
  // password.
  if (!IsSealedStoreStart(header.data(), header.size()) || CRYPTO_memcmp(sum, header.data() + kOffChecksum, 32) != 0)
    RAISE_MSG(EFS_ERROR_HEADER, "its checksum does not match");
  const uint32_t aead = Get32(header.data() + kOffAead);
  const TStoreKdfCost cost{Get32(header.data() + kOffLog2N), Get32(header.data() + kOffR), Get32(header.data() + kOffP)};
  // All fields are checked before DeriveKey, so a refused cost never reaches scrypt.
  if (Get32(header.data() + kOffVersion) != 2) RAISE_MSG(EFS_ERROR_HEADER, "the format version is not known");
  if (aead != kStoreAesGcm && aead != kStoreChaChaPoly) RAISE_MSG(EFS_ERROR_HEADER, "the cipher is not known");
  if (Get32(header.data() + kOffKdf) != kKdfScrypt || !CostAllowed(cost))
    RAISE_MSG(EFS_ERROR_HEADER, "the key derivation is not known or asks too much");
  // Bytes 80-127 and 188-223 are the zero ranges this format writes.
  if (!AllZero(header.data() + kOffId + kSealedIdSize, kAssociatedSize - kOffId - kSealedIdSize) ||
      !AllZero(header.data() + kOffWrapTag + kSealedTagSize, kOffChecksum - kOffWrapTag - kSealedTagSize))
    RAISE_MSG(EFS_ERROR_HEADER, "it holds fields this program never writes");
  const SshSecureBytes wrapKey = DeriveKey(password, header.data() + kOffSalt, cost);
  SshSecureBytes dataKey(kKeySize);
  uint8_t tag[kSealedTagSize];
  // Copied because Aead takes a writable tag pointer while the header is const.
  std::memcpy(tag, header.data() + kOffWrapTag, sizeof tag);
  TAeadCall call(aead);
  if (!call.context || !Aead(call.context, call.cipher, false, wrapKey.data(), header.data() + kOffWrapNonce,
                             header.data(), kAssociatedSize, header.data() + kOffWrappedKey, kKeySize,
                             dataKey.data(), tag))
    RAISE_MSG(EFS_ERROR_PASSWORD);
  return std::unique_ptr<TStoreSealedFormat>(new TStoreSealedFormat(aead, header.data() + kOffId, std::move(dataKey)));
}

void TStoreSealedFormat::Unseal(uint64_t number, const uint8_t* slot, TStoreBlock& block) {
  uint8_t associated[kSealedIdSize + 8];
  std::memcpy(associated, id.data(), id.size());
  // The associated data is the store id followed by the block number in little-endian. A slot
  // moved to another number, or taken from another store, fails its tag.
  for (int i = 0; i < 8; i++) associated[kSealedIdSize + i] = static_cast<uint8_t>(number >> (8 * i));
  uint8_t tag[kSealedTagSize];
  // The slot holds nonce, then ciphertext, then tag.
  std::memcpy(tag, slot + kSealedNonceSize + kStoreBlockSize, sizeof tag);
  const bool ok = Aead(context, cipher, false, key.data(), slot, associated, sizeof associated,
                       slot + kSealedNonceSize, kStoreBlockSize, block.bytes.data(), tag);
  // Decryption writes into block before the tag is verified, so a refused block is wiped.
  if (!ok) OPENSSL_cleanse(block.bytes.data(), block.bytes.size());  // nothing of a refused block is kept
  if (!ok)
    RAISE_MSG(EFS_ERROR_DAMAGED, static_cast<unsigned long long>(number),
              "the block fails its integrity check (changed, moved or from another store)");
}

void TStoreSealedFormat::Seal(const TStoreBlock& block, uint8_t* slot) {
  // The number comes from the block itself, so the slot must be written at SlotOffset of that
  // number.
  const uint64_t number = block.Number();
  uint8_t associated[kSealedIdSize + 8];
  std::memcpy(associated, id.data(), id.size());
  for (int i = 0; i < 8; i++) associated[kSealedIdSize + i] = static_cast<uint8_t>(number >> (8 * i));
  // A fresh nonce for every write: a block is rewritten many times.
  Random(slot, kSealedNonceSize);
  if (!Aead(context, cipher, true, key.data(), slot, associated, sizeof associated, block.bytes.data(),
            kStoreBlockSize, slot + kSealedNonceSize, slot + kSealedNonceSize + kStoreBlockSize))
    RaiseError("TEncryptedStore::WriteBlock. Sealing the block failed.");
}

}  // namespace talvine
