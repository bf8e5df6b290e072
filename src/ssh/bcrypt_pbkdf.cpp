/*
 * Derives key bytes from a password and salt for OpenSSH-format private keys. Each output block
 * hashes the salt plus a big-endian block counter with SHA-512, runs BcryptHash over that and the
 * hashed password, then, for every extra round, hashes the previous block again as a new salt and
 * XORs the fresh BcryptHash result in. BlowfishState carries the cipher's P-array and S-boxes
 * through the costly key schedule and the final encryptions. Buffers that hold password-derived
 * bytes are wiped before return.
 */
#include "ssh/bcrypt_pbkdf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace talvine {

namespace {

#include "ssh/blowfish_pi.inc"

// One BcryptHash block; the key-length cap is its square, 32 × 32 = 1024 bytes.
constexpr size_t kHashLength = 32;
constexpr size_t kSha512Length = 64;

// Blowfish with its state open to the expensive key schedule, which
// libcrypto does not offer.
struct BlowfishState {
  uint32_t p[18];
  uint32_t s[4][256];

  // The schedule starts from the included table: its first 18 words fill p and the next 4 × 256
  // fill the boxes.
  BlowfishState() {
    std::memcpy(p, kBlowfishPi, sizeof p);
    std::memcpy(s, kBlowfishPi + 18, sizeof s);
  }
  ~BlowfishState() { OPENSSL_cleanse(this, sizeof *this); }

  uint32_t F(uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }

  void Encipher(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    // Sixteen Feistel rounds, two per pass; the last two P words and the swap of the halves follow
    // the loop.
    for (int i = 0; i < 16; i += 2) {
      l ^= p[i];
      r ^= F(l);
      r ^= p[i + 1];
      l ^= F(r);
    }
    l ^= p[16];
    r ^= p[17];
    left = r;
    right = l;
  }

  // `data` may be null: the schedule without salt ("expand0").
  void Expand(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t keyLength) {
    size_t k = 0;
    // The key is XORed into all 18 P words first; then the running block, mixed with data words
    // when there are any, is enciphered again and again, and its halves overwrite P and then every
    // S-box entry in order, so later entries depend on those already replaced.
    for (uint32_t& word : p) word ^= NextWord(key, keyLength, k);
    size_t d = 0;
    uint32_t left = 0, right = 0;
    auto step = [&](uint32_t& a, uint32_t& b) {
      if (data) {
        left ^= NextWord(data, dataLength, d);
        right ^= NextWord(data, dataLength, d);
      }
      Encipher(left, right);
      a = left;
      b = right;
    };
    for (int i = 0; i < 18; i += 2) step(p[i], p[i + 1]);
    for (auto& box : s)
      for (int i = 0; i < 256; i += 2) step(box[i], box[i + 1]);
  }

  // Four bytes, big-endian, taken cyclically from `bytes`.
  static uint32_t NextWord(const uint8_t* bytes, size_t length, size_t& at) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      // Wrapping before each byte makes a short input repeat; `at` persists across calls, so
      // successive words continue where the last stopped.
      if (at >= length) at = 0;
      word = (word << 8) | bytes[at++];
    }
    return word;
  }
};

void Sha512(const uint8_t* data, size_t length, uint8_t out[kSha512Length]) {
  unsigned n = 0;
  EVP_Digest(data, length, out, &n, EVP_sha512(), nullptr);
}

void BcryptHash(const uint8_t sha2pass[kSha512Length], const uint8_t sha2salt[kSha512Length],
                uint8_t out[kHashLength]) {
  static const char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  BlowfishState state;
  state.Expand(sha2salt, kSha512Length, sha2pass, kSha512Length);
  // 64 alternating expansions with the salt and the password hash are what make each BcryptHash
  // expensive.
  for (int i = 0; i < 64; ++i) {
    state.Expand(nullptr, 0, sha2salt, kSha512Length);
    state.Expand(nullptr, 0, sha2pass, kSha512Length);
  }
  uint32_t words[kHashLength / 4];
  size_t at = 0;
  for (uint32_t& word : words)
    word = BlowfishState::NextWord(reinterpret_cast<const uint8_t*>(kMagic), kHashLength, at);
  for (int i = 0; i < 64; ++i)
    for (size_t j = 0; j < kHashLength / 4; j += 2) state.Encipher(words[j], words[j + 1]);
  // The words leave little-endian.
  for (size_t i = 0; i < kHashLength / 4; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  OPENSSL_cleanse(words, sizeof words);
}

}  // namespace

bool BcryptPbkdf(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                 uint8_t* key, size_t keyLength, unsigned rounds) {
  // Rejects zero rounds, an empty salt or one over 1 MiB, and a key outside 1 to 1024 bytes.
  if (rounds < 1 || saltLength == 0 || saltLength > 1 << 20 || keyLength == 0 || keyLength > kHashLength * kHashLength)
    return false;
  // Example: keyLength 48 gives stride 2 and amount 24, so block 1 fills key[0], key[2] … key[46]
  // and block 2 fills key[1] … key[47].
  const size_t stride = (keyLength + kHashLength - 1) / kHashLength;
  const size_t amount = (keyLength + stride - 1) / stride;
  uint8_t sha2pass[kSha512Length], sha2salt[kSha512Length], block[kHashLength], out[kHashLength];
  Sha512(password, passwordLength, sha2pass);
  std::vector<uint8_t> countSalt(salt, salt + saltLength);
  countSalt.resize(saltLength + 4);
  size_t remaining = keyLength;
  for (uint32_t count = 1; remaining > 0; ++count) {
    // The counter, from 1, goes big-endian after the salt bytes.
    for (int b = 0; b < 4; ++b) countSalt[saltLength + b] = static_cast<uint8_t>(count >> (24 - 8 * b));
    Sha512(countSalt.data(), countSalt.size(), sha2salt);
    BcryptHash(sha2pass, sha2salt, block);
    std::memcpy(out, block, sizeof out);
    for (unsigned round = 1; round < rounds; ++round) {
      Sha512(block, sizeof block, sha2salt);
      BcryptHash(sha2pass, sha2salt, block);
      for (size_t i = 0; i < kHashLength; ++i) out[i] ^= block[i];
    }
    // Output bytes are spread across the key, one per stride.
    size_t i = 0;
    // Block `count` writes at offsets count-1, count-1+stride and so on, up to what is still
    // missing.
    for (; i < std::min(amount, remaining); ++i) {
      const size_t dest = i * stride + (count - 1);
      if (dest >= keyLength) break;
      key[dest] = out[i];
    }
    remaining -= i;
  }
  OPENSSL_cleanse(sha2pass, sizeof sha2pass);
  OPENSSL_cleanse(sha2salt, sizeof sha2salt);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(out, sizeof out);
  return true;
}

}  // namespace talvine
