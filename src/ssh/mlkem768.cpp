// ML-KEM-768 written from FIPS 203: the number-theoretic transform over
// Z_3329, sampling, compression, byte encodings, K-PKE and the
// Fujisaki-Okamoto transform with implicit rejection. SHA3 and SHAKE come
// from libcrypto. Reductions are Barrett multiplications and comparisons
// masks, so no branch or index depends on a secret.
#include "ssh/mlkem768.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace talvine {

namespace {

constexpr int kN = 256;
constexpr uint32_t kQ = 3329;
constexpr int kK = 3;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;  // twelve bits a coefficient
constexpr size_t kVectorBytes = kK * kPolyBytes;
constexpr size_t kC1Bytes = kK * kN * kDu / 8;

using Poly = std::array<uint16_t, kN>;  // coefficients in [0, q)
using Vector = std::array<Poly, kK>;

// a mod q for any 32-bit a: floor(2^32 / q) underestimates the quotient by
// less than two, so one masked subtraction finishes.
uint16_t Reduce(uint32_t a) {
  const uint32_t quotient = static_cast<uint32_t>((uint64_t{a} * 1290167) >> 32);
  uint32_t r = a - quotient * kQ;
  r -= kQ & (0u - ((r - kQ) >> 31 ^ 1));  // r >= q
  return static_cast<uint16_t>(r);
}
uint16_t Add(uint16_t a, uint16_t b) { return Reduce(uint32_t{a} + b); }
uint16_t Sub(uint16_t a, uint16_t b) { return Reduce(uint32_t{a} + kQ - b); }
uint16_t Mul(uint16_t a, uint16_t b) { return Reduce(uint32_t{a} * b); }

constexpr uint32_t PowMod(uint32_t base, uint32_t exponent) {
  uint32_t result = 1;
  for (; exponent > 0; --exponent) result = result * base % kQ;
  return result;
}
constexpr uint32_t BitReverse7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
// 17^BitRev7(i) for the transform, 17^(2 BitRev7(i) + 1) for products.
constexpr std::array<uint16_t, 128> MakeZetas(bool gammas) {
  std::array<uint16_t, 128> table{};
  for (uint32_t i = 0; i < 128; ++i)
    table[i] = static_cast<uint16_t>(PowMod(17, gammas ? 2 * BitReverse7(i) + 1 : BitReverse7(i)));
  return table;
}
constexpr std::array<uint16_t, 128> kZetas = MakeZetas(false);
constexpr std::array<uint16_t, 128> kGammas = MakeZetas(true);

void Ntt(Poly& f) {
  int k = 1;
  for (int length = 128; length >= 2; length /= 2)
    for (int start = 0; start < kN; start += 2 * length) {
      const uint16_t zeta = kZetas[k++];
      for (int j = start; j < start + length; ++j) {
        const uint16_t t = Mul(zeta, f[j + length]);
        f[j + length] = Sub(f[j], t);
        f[j] = Add(f[j], t);
      }
    }
}

void InverseNtt(Poly& f) {
  int k = 127;
  for (int length = 2; length <= 128; length *= 2)
    for (int start = 0; start < kN; start += 2 * length) {
      const uint16_t zeta = kZetas[k--];
      for (int j = start; j < start + length; ++j) {
        const uint16_t t = f[j];
        f[j] = Add(t, f[j + length]);
        f[j + length] = Mul(zeta, Sub(f[j + length], t));
      }
    }
  for (uint16_t& c : f) c = Mul(c, 3303);  // 128^-1 mod q
}

// acc += a * b in the transform domain (pairs of degree-one products).
void MultiplyAccumulate(Poly& acc, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN / 2; ++i) {
    const uint16_t a0 = a[2 * i], a1 = a[2 * i + 1], b0 = b[2 * i], b1 = b[2 * i + 1];
    const uint16_t c0 = Add(Mul(a0, b0), Mul(Mul(a1, b1), kGammas[i]));
    const uint16_t c1 = Add(Mul(a0, b1), Mul(a1, b0));
    acc[2 * i] = Add(acc[2 * i], c0);
    acc[2 * i + 1] = Add(acc[2 * i + 1], c1);
  }
}

// ---- hashes

const EVP_MD* Digest(int which) {
  static const EVP_MD* const digests[] = {EVP_sha3_256(), EVP_sha3_512(), EVP_shake128(), EVP_shake256()};
  return digests[which];
}
enum { kSha3_256, kSha3_512, kShake128, kShake256 };

void Hash(int which, uint8_t* out, size_t outLength, std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestInit_ex(md, Digest(which), nullptr) == 1;
  for (const auto& [data, length] : parts) ok = ok && EVP_DigestUpdate(md, data, length) == 1;
  ok = ok && (which >= kShake128 ? EVP_DigestFinalXOF(md, out, outLength) : EVP_DigestFinal_ex(md, out, nullptr)) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) throw std::bad_alloc();
}

// ---- sampling

// Rejection sampling of the public matrix entry from SHAKE128(rho, j, i).
// The stream is public; when the first stretch runs out a longer one is
// drawn (its beginning is the same).
void SampleNtt(Poly& out, const uint8_t* rho, uint8_t j, uint8_t i) {
  const uint8_t indices[2] = {j, i};
  for (size_t length = 168 * 5;; length *= 2) {
    std::vector<uint8_t> stream(length);
    Hash(kShake128, stream.data(), length, {{rho, 32}, {indices, 2}});
    int count = 0;
    for (size_t pos = 0; pos + 3 <= length && count < kN; pos += 3) {
      const uint16_t d1 = static_cast<uint16_t>(stream[pos] | ((stream[pos + 1] & 15) << 8));
      const uint16_t d2 = static_cast<uint16_t>((stream[pos + 1] >> 4) | (stream[pos + 2] << 4));
      if (d1 < kQ) out[count++] = d1;
      if (d2 < kQ && count < kN) out[count++] = d2;
    }
    if (count == kN) return;
  }
}

// The centred binomial distribution with eta = 2 from PRF(seed, nonce).
void SampleCbd(Poly& out, const uint8_t* seed, uint8_t nonce) {
  uint8_t bytes[128];
  Hash(kShake256, bytes, sizeof bytes, {{seed, 32}, {&nonce, 1}});
  for (int i = 0; i < kN; ++i) {
    const int nibble = (bytes[i / 2] >> (4 * (i & 1))) & 15;
    const int x = (nibble & 1) + ((nibble >> 1) & 1), y = ((nibble >> 2) & 1) + ((nibble >> 3) & 1);
    out[i] = Reduce(static_cast<uint32_t>(x + kQ - y));
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
}

// ---- encodings and compression

void EncodeBits(uint8_t* out, const Poly& f, int bits) {
  uint32_t buffer = 0;
  int filled = 0;
  for (uint16_t c : f) {
    buffer |= uint32_t{c} << filled;
    filled += bits;
    while (filled >= 8) {
      *out++ = static_cast<uint8_t>(buffer);
      buffer >>= 8;
      filled -= 8;
    }
  }
}

void DecodeBits(Poly& f, const uint8_t* in, int bits) {
  uint32_t buffer = 0;
  int filled = 0;
  for (uint16_t& c : f) {
    while (filled < bits) {
      buffer |= uint32_t{*in++} << filled;
      filled += 8;
    }
    c = static_cast<uint16_t>(buffer & ((1u << bits) - 1));
    buffer >>= bits;
    filled -= bits;
  }
}

// round(2^d x / q) mod 2^d = floor((2^(d+1) x + q) / 2q), the division a
// multiplication by ceil(2^40 / 2q), exact for these sizes.
uint16_t Compress(uint16_t x, int d) {
  const uint64_t numerator = (uint64_t{x} << (d + 1)) + kQ;
  return static_cast<uint16_t>(((numerator * 165141429) >> 40) & ((1u << d) - 1));
}
uint16_t Decompress(uint16_t y, int d) { return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (d - 1))) >> d); }

void EncodeVector(uint8_t* out, const Vector& v) {
  for (int i = 0; i < kK; ++i) EncodeBits(out + i * kPolyBytes, v[i], 12);
}
void DecodeVector(Vector& v, const uint8_t* in) {
  for (int i = 0; i < kK; ++i) {
    DecodeBits(v[i], in + i * kPolyBytes, 12);
    for (uint16_t& c : v[i]) c = Reduce(c);
  }
}

// ---- K-PKE

void ExpandMatrix(std::array<Vector, kK>& a, const uint8_t* rho) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) SampleNtt(a[i][j], rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
}

void PkeEncrypt(uint8_t* ciphertext, const uint8_t* publicKey, const uint8_t* message, const uint8_t* coins) {
  Vector t;
  DecodeVector(t, publicKey);
  std::array<Vector, kK> a;
  ExpandMatrix(a, publicKey + kVectorBytes);
  Vector y, e1;
  Poly e2;
  uint8_t nonce = 0;
  for (Poly& p : y) SampleCbd(p, coins, nonce++);
  for (Poly& p : e1) SampleCbd(p, coins, nonce++);
  SampleCbd(e2, coins, nonce);
  for (Poly& p : y) Ntt(p);
  for (int i = 0; i < kK; ++i) {
    Poly u{};
    for (int j = 0; j < kK; ++j) MultiplyAccumulate(u, a[j][i], y[j]);
    InverseNtt(u);
    for (int n = 0; n < kN; ++n) u[n] = Compress(Add(u[n], e1[i][n]), kDu);
    EncodeBits(ciphertext + i * kN * kDu / 8, u, kDu);
  }
  Poly v{};
  for (int i = 0; i < kK; ++i) MultiplyAccumulate(v, t[i], y[i]);
  InverseNtt(v);
  Poly mu;
  DecodeBits(mu, message, 1);
  for (int n = 0; n < kN; ++n) v[n] = Compress(Add(Add(v[n], e2[n]), Decompress(mu[n], 1)), kDv);
  EncodeBits(ciphertext + kC1Bytes, v, kDv);
  for (Poly& p : y) OPENSSL_cleanse(p.data(), sizeof p);
  for (Poly& p : e1) OPENSSL_cleanse(p.data(), sizeof p);
  OPENSSL_cleanse(e2.data(), sizeof e2);
  OPENSSL_cleanse(mu.data(), sizeof mu);
}

void PkeDecrypt(uint8_t* message, const uint8_t* secretKey, const uint8_t* ciphertext) {
  Vector s;
  DecodeVector(s, secretKey);
  Poly w{};
  for (int i = 0; i < kK; ++i) {
    Poly u;
    DecodeBits(u, ciphertext + i * kN * kDu / 8, kDu);
    for (uint16_t& c : u) c = Decompress(c, kDu);
    Ntt(u);
    MultiplyAccumulate(w, s[i], u);
  }
  InverseNtt(w);
  Poly v;
  DecodeBits(v, ciphertext + kC1Bytes, kDv);
  for (int n = 0; n < kN; ++n) w[n] = Compress(Sub(Decompress(v[n], kDv), w[n]), 1);
  EncodeBits(message, w, 1);
  for (Poly& p : s) OPENSSL_cleanse(p.data(), sizeof p);
  OPENSSL_cleanse(w.data(), sizeof w);
}

}  // namespace

void Mlkem768KeyPair(uint8_t* publicKey, uint8_t* secretKey, const uint8_t d[32], const uint8_t z[32]) {
  uint8_t seeds[64];  // rho, sigma
  const uint8_t k = kK;
  Hash(kSha3_512, seeds, 64, {{d, 32}, {&k, 1}});
  const uint8_t* rho = seeds;
  const uint8_t* sigma = seeds + 32;
  std::array<Vector, kK> a;
  ExpandMatrix(a, rho);
  Vector s, e;
  uint8_t nonce = 0;
  for (Poly& p : s) SampleCbd(p, sigma, nonce++);
  for (Poly& p : e) SampleCbd(p, sigma, nonce++);
  for (Poly& p : s) Ntt(p);
  for (Poly& p : e) Ntt(p);
  Vector t;
  for (int i = 0; i < kK; ++i) {
    t[i] = e[i];
    for (int j = 0; j < kK; ++j) MultiplyAccumulate(t[i], a[i][j], s[j]);
  }
  EncodeVector(publicKey, t);
  std::copy(rho, rho + 32, publicKey + kVectorBytes);
  // The decryption key, the public key, H(public key) and z.
  EncodeVector(secretKey, s);
  std::copy(publicKey, publicKey + kMlkem768PublicKeyBytes, secretKey + kVectorBytes);
  uint8_t* tail = secretKey + kVectorBytes + kMlkem768PublicKeyBytes;
  Hash(kSha3_256, tail, 32, {{publicKey, kMlkem768PublicKeyBytes}});
  std::copy(z, z + 32, tail + 32);
  OPENSSL_cleanse(seeds, sizeof seeds);
  for (Poly& p : s) OPENSSL_cleanse(p.data(), sizeof p);
  for (Poly& p : e) OPENSSL_cleanse(p.data(), sizeof p);
}

bool Mlkem768Encapsulate(uint8_t* ciphertext, uint8_t* sharedKey, const uint8_t* publicKey, const uint8_t m[32]) {
  // The modulus check: the key's numbers must come back unchanged.
  Vector t;
  DecodeVector(t, publicKey);
  uint8_t again[kVectorBytes];
  EncodeVector(again, t);
  if (!std::equal(again, again + kVectorBytes, publicKey)) return false;
  uint8_t h[32], keyAndCoins[64];
  Hash(kSha3_256, h, 32, {{publicKey, kMlkem768PublicKeyBytes}});
  Hash(kSha3_512, keyAndCoins, 64, {{m, 32}, {h, 32}});
  PkeEncrypt(ciphertext, publicKey, m, keyAndCoins + 32);
  std::copy(keyAndCoins, keyAndCoins + 32, sharedKey);
  OPENSSL_cleanse(keyAndCoins, sizeof keyAndCoins);
  return true;
}

void Mlkem768Decapsulate(uint8_t* sharedKey, const uint8_t* ciphertext, const uint8_t* secretKey) {
  const uint8_t* publicKey = secretKey + kVectorBytes;
  const uint8_t* h = publicKey + kMlkem768PublicKeyBytes;
  const uint8_t* z = h + 32;
  uint8_t message[32], keyAndCoins[64], rejection[32], again[kMlkem768CiphertextBytes];
  PkeDecrypt(message, secretKey, ciphertext);
  Hash(kSha3_512, keyAndCoins, 64, {{message, 32}, {h, 32}});
  Hash(kShake256, rejection, 32, {{z, 32}, {ciphertext, kMlkem768CiphertextBytes}});
  PkeEncrypt(again, publicKey, message, keyAndCoins + 32);
  uint32_t difference = 0;
  for (size_t i = 0; i < kMlkem768CiphertextBytes; ++i) difference |= ciphertext[i] ^ again[i];
  const uint8_t differs = static_cast<uint8_t>(0u - ((difference | (0u - difference)) >> 31));
  for (int i = 0; i < 32; ++i)
    sharedKey[i] = static_cast<uint8_t>(keyAndCoins[i] ^ (differs & (keyAndCoins[i] ^ rejection[i])));
  OPENSSL_cleanse(message, sizeof message);
  OPENSSL_cleanse(keyAndCoins, sizeof keyAndCoins);
  OPENSSL_cleanse(rejection, sizeof rejection);
  OPENSSL_cleanse(again, sizeof again);
}

}  // namespace talvine
