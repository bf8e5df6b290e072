/*
 * Produces process-wide random words from an RC4 keystream keyed with 20 bytes from libcrypto's
 * generator, one draw at a time under a single mutex. The key is replaced after kBytesPerKey bytes
 * or on RandomStir, and the first keying also mixes 32 kernel bytes into libcrypto's pool.
 */
#include "crypto/random.h"

#include <sys/random.h>

#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/crypto_init.h"
#include "foundation/exception.h"

namespace talvine {

namespace {

constexpr long kBytesPerKey = 16777216;

std::mutex randomLock;
EVP_CIPHER_CTX* keystream = nullptr;
long bytesLeft = 0;
bool seeded = false;

void SeedPool() {
  unsigned char seed[32];
  // Without the kernel's entropy libcrypto still seeds itself; the extra
  // bytes are only added when they can be had.
  if (getrandom(seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) RAND_add(seed, sizeof seed, 32.0);
  OPENSSL_cleanse(seed, sizeof seed);
  seeded = true;
}

void StirLocked() {
  SshCryptoInit();
  if (!seeded) SeedPool();
  unsigned char key[20];
  if (RAND_bytes(key, sizeof key) != 1) RaiseError("The random generator cannot be seeded.");
  EVP_CIPHER_CTX_free(keystream);
  keystream = EVP_CIPHER_CTX_new();
  EVP_CIPHER* rc4 = FetchCipher("RC4");
  bool ok = EVP_EncryptInit_ex(keystream, rc4, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(keystream, sizeof key) == 1 &&
            EVP_EncryptInit_ex(keystream, nullptr, nullptr, key, nullptr) == 1;
  EVP_CIPHER_free(rc4);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) RaiseError("The random generator cannot be seeded.");
  bytesLeft = kBytesPerKey;
}

uint32_t DrawLocked() {
  // bytesLeft starts at 0, so the first draw keys the stream; each draw costs 4 bytes, so one key
  // serves 4194304 draws.
  if (bytesLeft <= 0) StirLocked();
  unsigned char zeros[4] = {}, out[4];
  int produced = 0;
  // Encrypting zeros yields the raw keystream, whose four bytes are assembled lowest first.
  EVP_EncryptUpdate(keystream, out, &produced, zeros, 4);
  bytesLeft -= 4;
  return uint32_t(out[0]) | (uint32_t(out[1]) << 8) | (uint32_t(out[2]) << 16) | (uint32_t(out[3]) << 24);
}

}  // namespace

void RandomStir() {
  std::lock_guard<std::mutex> guard(randomLock);
  StirLocked();
}

uint32_t RandomUint32() {
  std::lock_guard<std::mutex> guard(randomLock);
  return DrawLocked();
}

void RandomBytes(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Each step takes a fresh word; for a 6-byte buffer the second word fills only two bytes and its
  // top two are dropped.
  for (size_t i = 0; i < length; i += 4) {
    uint32_t r = RandomUint32();
    for (size_t k = 0; k < 4 && i + k < length; k++, r >>= 8) p[i + k] = uint8_t(r);
  }
}

}  // namespace talvine
