// Streamlined NTRU Prime 761, written from the NTRU Prime round-3
// specification: arithmetic in R/q and R/3 with R = Z[x]/(x^p - x - 1),
// the inversions by constant-time division steps, the radix encoding of
// public keys and ciphertexts, and the KEM with its confirmation hash and
// implicit rejection. Every secret passes through masks, never branches.
#include "ssh/sntrup761.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace talvine {

namespace {

constexpr int kP = 761;
constexpr int kQ = 4591;
constexpr int kW = 286;
constexpr int kQ12 = (kQ - 1) / 2;

constexpr size_t kSmallBytes = (kP + 3) / 4;  // 191: four coefficients a byte
constexpr size_t kRoundedBytes = 1007;
constexpr size_t kHashBytes = 32;
static_assert(kRoundedBytes + kHashBytes == kSntrup761CiphertextBytes);
static_assert(2 * kSmallBytes + kSntrup761PublicKeyBytes + kSmallBytes + kHashBytes == kSntrup761SecretKeyBytes);

using Small = std::array<int8_t, kP>;   // coefficients -1, 0, 1
using Fq = std::array<int16_t, kP>;     // coefficients in [-q/2, q/2]

// -1 when x != 0, else 0.
int32_t NonzeroMask(int32_t x) {
  const uint32_t u = static_cast<uint32_t>(x);
  return -static_cast<int32_t>((u | (0u - u)) >> 31);
}
// -1 when x < 0, else 0 (arithmetic shift, as C++20 defines it).
int32_t NegativeMask(int32_t x) { return x >> 31; }

// x mod q in [-q/2, q/2], for |x| < 2^26.
int16_t FqFreeze(int32_t x) {
  const int32_t quotient = static_cast<int32_t>((int64_t{x} * 935519 + (int64_t{1} << 31)) >> 32);
  int32_t r = x - quotient * kQ;
  r -= kQ & NegativeMask(kQ12 - r);  // r > q/2
  r += kQ & NegativeMask(r + kQ12);   // r < -q/2
  return static_cast<int16_t>(r);
}

// x mod 3 in {-1, 0, 1}, for |x| < 2^14.
int8_t F3Freeze(int32_t x) {
  const int32_t quotient = (x * 21846 + 32768) >> 16;
  int32_t r = x - 3 * quotient;
  r -= 3 & NegativeMask(1 - r);
  r += 3 & NegativeMask(r + 1);
  return static_cast<int8_t>(r);
}

int16_t FqMultiply(int32_t a, int32_t b) { return FqFreeze(a * b); }

// a^(q-2): the exponent is public, so square-and-multiply is constant time.
int16_t FqReciprocal(int16_t a) {
  int16_t result = 1;
  int16_t power = a;
  for (int e = kQ - 2; e > 0; e >>= 1) {
    if (e & 1) result = FqMultiply(result, power);
    power = FqMultiply(power, power);
  }
  return result;
}

// The schoolbook product, then x^p = x + 1 folds the top half down.
template <class Out, class A, class B, class Freeze>
void RingMultiply(Out& out, const A& a, const B& b, Freeze freeze) {
  std::array<int32_t, 2 * kP - 1> product{};
  for (int i = 0; i < kP; ++i)
    for (int j = 0; j < kP; ++j) product[i + j] += int32_t{a[i]} * b[j];
  for (int k = 2 * kP - 2; k >= kP; --k) {
    product[k - kP] += product[k];
    product[k - kP + 1] += product[k];
  }
  for (int i = 0; i < kP; ++i) out[i] = freeze(product[i]);
}

// The first half of one division step, shared by both inversions: v is
// multiplied by x, and (f, v) and (g, r) change places when delta > 0 and
// g has a constant term; delta follows.
template <class T>
void DivisionStepSwap(std::array<T, kP + 1>& f, std::array<T, kP + 1>& g, std::array<T, kP + 1>& v,
                      std::array<T, kP + 1>& r, int32_t& delta) {
  for (int i = kP; i > 0; --i) v[i] = v[i - 1];
  v[0] = 0;
  const int32_t swap = NegativeMask(-delta) & NonzeroMask(g[0]);
  delta ^= swap & (delta ^ -delta);
  delta += 1;
  for (int i = 0; i <= kP; ++i) {
    T t = static_cast<T>(swap & (f[i] ^ g[i]));
    f[i] ^= t;
    g[i] ^= t;
    t = static_cast<T>(swap & (v[i] ^ r[i]));
    v[i] ^= t;
    r[i] ^= t;
  }
}

// 1/in in R/3; -1 when `in` has no inverse, else 0. Division steps on the
// reversed polynomials of x^p - x - 1 and `in`, always 2p - 1 of them.
int R3Reciprocal(Small& out, const Small& in) {
  std::array<int8_t, kP + 1> f{}, g{}, v{}, r{};
  r[0] = 1;
  f[0] = 1;
  f[kP - 1] = f[kP] = -1;
  for (int i = 0; i < kP; ++i) g[kP - 1 - i] = in[i];
  int32_t delta = 1;
  for (int step = 0; step < 2 * kP - 1; ++step) {
    const int32_t sign = -int32_t{g[0]} * f[0];
    DivisionStepSwap(f, g, v, r, delta);
    for (int i = 0; i <= kP; ++i) g[i] = F3Freeze(g[i] + sign * f[i]);
    for (int i = 0; i <= kP; ++i) r[i] = F3Freeze(r[i] + sign * v[i]);
    for (int i = 0; i < kP; ++i) g[i] = g[i + 1];
    g[kP] = 0;
  }
  const int32_t scale = f[0];
  for (int i = 0; i < kP; ++i) out[i] = static_cast<int8_t>(scale * v[kP - 1 - i]);
  return NonzeroMask(delta);
}

// 1/(3 in) in R/q; `in` is a short polynomial, which always has one.
void RqReciprocalOfThreeTimes(Fq& out, const Small& in) {
  std::array<int16_t, kP + 1> f{}, g{}, v{}, r{};
  r[0] = FqReciprocal(3);
  f[0] = 1;
  f[kP - 1] = f[kP] = -1;
  for (int i = 0; i < kP; ++i) g[kP - 1 - i] = in[i];
  int32_t delta = 1;
  for (int step = 0; step < 2 * kP - 1; ++step) {
    DivisionStepSwap(f, g, v, r, delta);
    const int32_t f0 = f[0], g0 = g[0];
    for (int i = 0; i <= kP; ++i) g[i] = FqFreeze(f0 * g[i] - g0 * f[i]);
    for (int i = 0; i <= kP; ++i) r[i] = FqFreeze(f0 * r[i] - g0 * v[i]);
    for (int i = 0; i < kP; ++i) g[i] = g[i + 1];
    g[kP] = 0;
  }
  const int32_t scale = FqReciprocal(f[0]);
  for (int i = 0; i < kP; ++i) out[i] = FqMultiply(scale, v[kP - 1 - i]);
}

// -1 unless exactly w coefficients are nonzero.
int32_t WeightMask(const Small& r) {
  int32_t weight = 0;
  for (int8_t c : r) weight += c & 1;
  return NonzeroMask(weight - kW);
}

// ---- encodings

void SmallEncode(uint8_t* out, const Small& f) {
  for (int i = 0; i < kP / 4; ++i) {
    int x = 0;
    for (int j = 0; j < 4; ++j) x |= (f[4 * i + j] + 1) << (2 * j);
    out[i] = static_cast<uint8_t>(x);
  }
  out[kP / 4] = static_cast<uint8_t>(f[kP - 1] + 1);
}

void SmallDecode(Small& f, const uint8_t* in) {
  for (int i = 0; i < kP / 4; ++i)
    for (int j = 0; j < 4; ++j) f[4 * i + j] = static_cast<int8_t>(((in[i] >> (2 * j)) & 3) - 1);
  f[kP - 1] = static_cast<int8_t>((in[kP / 4] & 3) - 1);
}

// The specification's radix encoding of values R[i] < M[i]: pairs are
// merged into one number while the bytes that are certainly full go out,
// then the halved list is encoded in turn.
void RadixEncode(std::vector<uint8_t>& out, std::vector<uint32_t> values, std::vector<uint32_t> moduli) {
  while (moduli.size() > 1) {
    std::vector<uint32_t> nextValues, nextModuli;
    for (size_t i = 0; i + 1 < moduli.size(); i += 2) {
      uint32_t m = moduli[i] * moduli[i + 1];
      uint32_t r = values[i] + moduli[i] * values[i + 1];
      while (m >= 16384) {
        out.push_back(static_cast<uint8_t>(r));
        r >>= 8;
        m = (m + 255) >> 8;
      }
      nextValues.push_back(r);
      nextModuli.push_back(m);
    }
    if (moduli.size() & 1) {
      nextValues.push_back(values.back());
      nextModuli.push_back(moduli.back());
    }
    values.swap(nextValues);
    moduli.swap(nextModuli);
  }
  uint32_t r = values[0];
  for (uint32_t m = moduli[0]; m > 1; m = (m + 255) >> 8) {
    out.push_back(static_cast<uint8_t>(r));
    r >>= 8;
  }
}

// The inverse; reads exactly what RadixEncode wrote for these moduli. The
// bytes are public (keys and ciphertexts), so plain division serves.
std::vector<uint32_t> RadixDecode(const uint8_t*& in, const std::vector<uint32_t>& moduli) {
  if (moduli.size() == 1) {
    uint32_t r = 0, scale = 1;
    for (uint32_t m = moduli[0]; m > 1; m = (m + 255) >> 8) {
      r += *in++ * scale;
      scale <<= 8;
    }
    return {r % moduli[0]};
  }
  std::vector<uint32_t> bottom, scales, nextModuli;
  for (size_t i = 0; i + 1 < moduli.size(); i += 2) {
    uint32_t m = moduli[i] * moduli[i + 1], r = 0, scale = 1;
    while (m >= 16384) {
      r += *in++ * scale;
      scale <<= 8;
      m = (m + 255) >> 8;
    }
    bottom.push_back(r);
    scales.push_back(scale);
    nextModuli.push_back(m);
  }
  if (moduli.size() & 1) nextModuli.push_back(moduli.back());
  const std::vector<uint32_t> top = RadixDecode(in, nextModuli);
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 1 < moduli.size(); i += 2) {
    const uint32_t r = bottom[i / 2] + scales[i / 2] * top[i / 2];
    values.push_back(r % moduli[i]);
    values.push_back((r / moduli[i]) % moduli[i + 1]);
  }
  if (moduli.size() & 1) values.push_back(top.back());
  return values;
}

void RqEncode(uint8_t* out, const Fq& h) {
  std::vector<uint32_t> values(kP);
  for (int i = 0; i < kP; ++i) values[i] = static_cast<uint32_t>(h[i] + kQ12);
  std::vector<uint8_t> bytes;
  RadixEncode(bytes, values, std::vector<uint32_t>(kP, kQ));
  std::copy(bytes.begin(), bytes.end(), out);
}

void RqDecode(Fq& h, const uint8_t* in) {
  const std::vector<uint32_t> values = RadixDecode(in, std::vector<uint32_t>(kP, kQ));
  for (int i = 0; i < kP; ++i) h[i] = static_cast<int16_t>(static_cast<int32_t>(values[i]) - kQ12);
}

// Rounded coefficients are multiples of 3; a third of each is sent. The
// re-encryption of decapsulation passes secret values here: no division.
void RoundedEncode(uint8_t* out, const Fq& c) {
  std::vector<uint32_t> values(kP);
  for (int i = 0; i < kP; ++i) values[i] = (static_cast<uint32_t>(c[i] + kQ12) * 10923) >> 15;
  std::vector<uint8_t> bytes;
  RadixEncode(bytes, values, std::vector<uint32_t>(kP, (kQ + 2) / 3));
  std::copy(bytes.begin(), bytes.end(), out);
}

void RoundedDecode(Fq& c, const uint8_t* in) {
  const std::vector<uint32_t> values = RadixDecode(in, std::vector<uint32_t>(kP, (kQ + 2) / 3));
  for (int i = 0; i < kP; ++i) c[i] = static_cast<int16_t>(static_cast<int32_t>(values[i]) * 3 - kQ12);
}

// ---- random polynomials

// p little-endian words from one request.
void RandomWords(std::array<uint32_t, kP>& words, const KemRandom& random) {
  uint8_t bytes[4 * kP];
  random(bytes, sizeof bytes);
  for (int i = 0; i < kP; ++i)
    words[i] = uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) | (uint32_t{bytes[4 * i + 2]} << 16) |
               (uint32_t{bytes[4 * i + 3]} << 24);
  OPENSSL_cleanse(bytes, sizeof bytes);
}

// Batcher's merge exchange: the comparisons depend on the count only, and
// each exchange is a masked swap.
void ConstantTimeSort(std::array<uint32_t, kP>& x) {
  int top = 1;
  while (top < kP) top <<= 1;
  for (int p = top >> 1; p > 0; p >>= 1) {
    int q = top >> 1, r = 0, d = p;
    for (;;) {
      for (int i = 0; i + d < kP; ++i) {
        if ((i & p) != r) continue;
        const uint64_t difference = uint64_t{x[i + d]} - x[i];
        const uint32_t mask = 0u - static_cast<uint32_t>(difference >> 63);
        const uint32_t t = (x[i] ^ x[i + d]) & mask;
        x[i] ^= t;
        x[i + d] ^= t;
      }
      if (q == p) break;
      d = q - p;
      q >>= 1;
      r = p;
    }
  }
}

// w coefficients of ±1 at random places: the first w words are marked
// nonzero in their low bits, and sorting the words shuffles the marks.
void ShortRandom(Small& out, const KemRandom& random) {
  std::array<uint32_t, kP> words;
  RandomWords(words, random);
  for (int i = 0; i < kW; ++i) words[i] &= ~uint32_t{1};
  for (int i = kW; i < kP; ++i) words[i] = (words[i] & ~uint32_t{3}) | 1;
  ConstantTimeSort(words);
  for (int i = 0; i < kP; ++i) out[i] = static_cast<int8_t>((words[i] & 3) - 1);
  OPENSSL_cleanse(words.data(), sizeof words);
}

void SmallRandom(Small& out, const KemRandom& random) {
  std::array<uint32_t, kP> words;
  RandomWords(words, random);
  for (int i = 0; i < kP; ++i) out[i] = static_cast<int8_t>((((words[i] & 0x3fffffff) * 3) >> 30) - 1);
  OPENSSL_cleanse(words.data(), sizeof words);
}

// ---- hashes: the first 32 bytes of SHA-512 over a prefix byte and the input

void HashPrefix(uint8_t* out, uint8_t prefix, const uint8_t* in, size_t length) {
  uint8_t digest[64];
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = md && EVP_DigestInit_ex(md, EVP_sha512(), nullptr) == 1 && EVP_DigestUpdate(md, &prefix, 1) == 1 &&
                  EVP_DigestUpdate(md, in, length) == 1 && EVP_DigestFinal_ex(md, digest, nullptr) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) throw std::bad_alloc();
  std::copy(digest, digest + kHashBytes, out);
  OPENSSL_cleanse(digest, sizeof digest);
}

// The ciphertext: Round(h r), then the confirmation Hash2(Hash3(r), Hash4(pk)).
void Hide(uint8_t* ciphertext, uint8_t* rEncoded, const Small& r, const uint8_t* publicKey, const uint8_t* cache) {
  SmallEncode(rEncoded, r);
  Fq h, hr;
  RqDecode(h, publicKey);
  RingMultiply(hr, h, r, FqFreeze);
  for (int16_t& c : hr) c = static_cast<int16_t>(c - F3Freeze(c));
  RoundedEncode(ciphertext, hr);
  uint8_t confirm[2 * kHashBytes];
  HashPrefix(confirm, 3, rEncoded, kSmallBytes);
  std::copy(cache, cache + kHashBytes, confirm + kHashBytes);
  HashPrefix(ciphertext + kRoundedBytes, 2, confirm, sizeof confirm);
  OPENSSL_cleanse(hr.data(), sizeof hr);
}

// Hash_b(Hash3(r), ciphertext).
void HashSession(uint8_t* key, uint8_t b, const uint8_t* rEncoded, const uint8_t* ciphertext) {
  uint8_t input[kHashBytes + kSntrup761CiphertextBytes];
  HashPrefix(input, 3, rEncoded, kSmallBytes);
  std::copy(ciphertext, ciphertext + kSntrup761CiphertextBytes, input + kHashBytes);
  HashPrefix(key, b, input, sizeof input);
}

}  // namespace

void Sntrup761KeyPair(uint8_t* publicKey, uint8_t* secretKey, const KemRandom& random) {
  Small g, gInverse, f;
  do SmallRandom(g, random);
  while (R3Reciprocal(gInverse, g) != 0);
  ShortRandom(f, random);
  Fq fInverse, h;
  RqReciprocalOfThreeTimes(fInverse, f);
  RingMultiply(h, fInverse, g, FqFreeze);
  RqEncode(publicKey, h);
  // f, 1/g, the public key, the rejection value rho and Hash4(pk).
  uint8_t* out = secretKey;
  SmallEncode(out, f);
  SmallEncode(out += kSmallBytes, gInverse);
  std::copy(publicKey, publicKey + kSntrup761PublicKeyBytes, out += kSmallBytes);
  random(out += kSntrup761PublicKeyBytes, kSmallBytes);
  HashPrefix(out + kSmallBytes, 4, publicKey, kSntrup761PublicKeyBytes);
  OPENSSL_cleanse(g.data(), sizeof g);
  OPENSSL_cleanse(gInverse.data(), sizeof gInverse);
  OPENSSL_cleanse(f.data(), sizeof f);
  OPENSSL_cleanse(fInverse.data(), sizeof fInverse);
}

void Sntrup761Encapsulate(uint8_t* ciphertext, uint8_t* sharedKey, const uint8_t* publicKey,
                          const KemRandom& random) {
  uint8_t cache[kHashBytes], rEncoded[kSmallBytes];
  HashPrefix(cache, 4, publicKey, kSntrup761PublicKeyBytes);
  Small r;
  ShortRandom(r, random);
  Hide(ciphertext, rEncoded, r, publicKey, cache);
  HashSession(sharedKey, 1, rEncoded, ciphertext);
  OPENSSL_cleanse(r.data(), sizeof r);
  OPENSSL_cleanse(rEncoded, sizeof rEncoded);
}

void Sntrup761Decapsulate(uint8_t* sharedKey, const uint8_t* ciphertext, const uint8_t* secretKey) {
  const uint8_t* publicKey = secretKey + 2 * kSmallBytes;
  const uint8_t* rho = publicKey + kSntrup761PublicKeyBytes;
  const uint8_t* cache = rho + kSmallBytes;
  Small f, gInverse;
  SmallDecode(f, secretKey);
  SmallDecode(gInverse, secretKey + kSmallBytes);
  Fq c, cf;
  RoundedDecode(c, ciphertext);
  // e = 3 f c in R/q, lifted and taken mod 3, is g r; times 1/g gives r.
  RingMultiply(cf, c, f, FqFreeze);
  Small e, r;
  for (int i = 0; i < kP; ++i) e[i] = F3Freeze(FqFreeze(3 * cf[i]));
  RingMultiply(r, e, gInverse, F3Freeze);
  // A result of the wrong weight becomes the fixed short polynomial
  // (1, ..., 1, 0, ..., 0), which the comparison below then rejects.
  const int32_t wrongWeight = WeightMask(r);
  for (int i = 0; i < kW; ++i) r[i] = static_cast<int8_t>(((r[i] ^ 1) & ~wrongWeight) ^ 1);
  for (int i = kW; i < kP; ++i) r[i] = static_cast<int8_t>(r[i] & ~wrongWeight);

  uint8_t rEncoded[kSmallBytes], again[kSntrup761CiphertextBytes];
  Hide(again, rEncoded, r, publicKey, cache);
  uint32_t difference = 0;
  for (size_t i = 0; i < kSntrup761CiphertextBytes; ++i) difference |= ciphertext[i] ^ again[i];
  // -1 when the ciphertexts differ: rho replaces r and the session hash
  // prefix becomes 0.
  const int32_t differs = NonzeroMask(static_cast<int32_t>(difference));
  for (size_t i = 0; i < kSmallBytes; ++i)
    rEncoded[i] = static_cast<uint8_t>(rEncoded[i] ^ (differs & (rEncoded[i] ^ rho[i])));
  HashSession(sharedKey, static_cast<uint8_t>(1 + differs), rEncoded, ciphertext);
  OPENSSL_cleanse(f.data(), sizeof f);
  OPENSSL_cleanse(gInverse.data(), sizeof gInverse);
  OPENSSL_cleanse(e.data(), sizeof e);
  OPENSSL_cleanse(r.data(), sizeof r);
  OPENSSL_cleanse(rEncoded, sizeof rEncoded);
  OPENSSL_cleanse(cf.data(), sizeof cf);
}

}  // namespace talvine
