// The post-quantum KEMs against published known answers: Streamlined NTRU
// Prime 761 against the digests of its first 100 NIST-format answers (the
// deterministic AES-256 CTR generator of the NIST submissions, as liboqs
// records them), ML-KEM-768 against C2SP's accumulated vectors (10 000
// key pairs, encapsulations and rejections from a SHAKE-128 stream) and
// its decapsulation and sampling edge cases; and both round trips with
// implicit rejection of a damaged ciphertext.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "ssh/mlkem768.h"
#include "ssh/sntrup761.h"

namespace talvine::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* data, size_t length, bool upper = false) {
  static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[upper][data[i] >> 4];
    out += digits[upper][data[i] & 15];
  }
  return out;
}
std::string Hex(const Bytes& b, bool upper = false) { return Hex(b.data(), b.size(), upper); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Sha256Hex(const std::string& text) {
  uint8_t digest[32];
  EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr);
  return Hex(digest, 32);
}

// The NIST submissions' randombytes: AES-256 in counter mode with the
// key and counter updated after every request.
class NistDrbg {
 public:
  explicit NistDrbg(const uint8_t* seed) { Update(seed); }
  void Fill(uint8_t* out, size_t length) {
    while (length > 0) {
      uint8_t block[16];
      Next(block);
      const size_t n = std::min<size_t>(16, length);
      std::copy(block, block + n, out);
      out += n;
      length -= n;
    }
    Update(nullptr);
  }

 private:
  void Next(uint8_t* block) {
    for (int j = 15; j >= 0; --j)
      if (++counter[j] != 0) break;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, block, &n, counter, 16);
    EVP_CIPHER_CTX_free(ctx);
  }
  void Update(const uint8_t* data) {
    uint8_t temp[48];
    for (int i = 0; i < 3; ++i) Next(temp + 16 * i);
    if (data)
      for (int i = 0; i < 48; ++i) temp[i] ^= data[i];
    std::copy(temp, temp + 32, key);
    std::copy(temp + 32, temp + 48, counter);
  }
  uint8_t key[32] = {};
  uint8_t counter[16] = {};
};

// liboqs's records of the NIST-format answers (its kats.json: "single"
// is count 0, "all" the first 100, a blank line between two). The
// generator seeded with 0, 1, ..., 47 gives each count's seed; seeded with
// that, it gives the key pair's and the encapsulation's randomness.
TEST(Sntrup761, KnownAnswersOfTheNistFormat) {
  uint8_t entropy[48];
  for (int i = 0; i < 48; ++i) entropy[i] = static_cast<uint8_t>(i);
  NistDrbg seeds(entropy);
  std::string all;
  for (int count = 0; count < 100; ++count) {
    uint8_t seed[48];
    seeds.Fill(seed, sizeof seed);
    NistDrbg drbg(seed);
    const KemRandom random = [&](uint8_t* out, size_t length) { drbg.Fill(out, length); };
    Bytes pk(kSntrup761PublicKeyBytes), sk(kSntrup761SecretKeyBytes), ct(kSntrup761CiphertextBytes);
    Bytes ss(kSntrup761SharedBytes), decapsulated(kSntrup761SharedBytes);
    Sntrup761KeyPair(pk.data(), sk.data(), random);
    Sntrup761Encapsulate(ct.data(), ss.data(), pk.data(), random);
    Sntrup761Decapsulate(decapsulated.data(), ct.data(), sk.data());
    EXPECT_EQ(decapsulated, ss) << count;
    const std::string record = "count = " + std::to_string(count) + "\nseed = " + Hex(seed, 48, true) +
                               "\npk = " + Hex(pk, true) + "\nsk = " + Hex(sk, true) + "\nct = " + Hex(ct, true) +
                               "\nss = " + Hex(ss, true) + "\n";
    if (count == 0) {
      EXPECT_EQ(Sha256Hex(record), "afc42c3a5b10f4ef69654250097ebda9b9564570f4086744b24a6daf2bd1f89a") << record;
    }
    all += (count == 0 ? "" : "\n") + record;
  }
  EXPECT_EQ(Sha256Hex(all), "36e1e53d4e6e295e8fb804449958ad9a3719aa350e91933c65791b9117382d57");
}

TEST(Sntrup761, RoundTripAndImplicitRejection) {
  const KemRandom random = [](uint8_t* out, size_t length) { RandomBytes(out, length); };
  for (int round = 0; round < 3; ++round) {
    Bytes pk(kSntrup761PublicKeyBytes), sk(kSntrup761SecretKeyBytes), ct(kSntrup761CiphertextBytes);
    Bytes ss(32), back(32), rejected(32), again(32);
    Sntrup761KeyPair(pk.data(), sk.data(), random);
    Sntrup761Encapsulate(ct.data(), ss.data(), pk.data(), random);
    Sntrup761Decapsulate(back.data(), ct.data(), sk.data());
    EXPECT_EQ(back, ss);
    ct[round * 400] ^= 1;  // in the rounded part, and in the confirmation hash
    Sntrup761Decapsulate(rejected.data(), ct.data(), sk.data());
    Sntrup761Decapsulate(again.data(), ct.data(), sk.data());
    EXPECT_NE(rejected, ss);
    EXPECT_EQ(rejected, again);  // the rejection key is a function of the ciphertext
  }
}

// C2SP's accumulated vectors: inputs from one SHAKE-128 stream of the
// empty string, every output into a second SHAKE-128.
TEST(Mlkem768, AccumulatedVectorsOfC2sp) {
  constexpr int kTests = 10000;
  constexpr size_t kStream = kTests * (32 + 32 + 32 + kMlkem768CiphertextBytes);
  Bytes stream(kStream);
  EVP_MD_CTX* in = EVP_MD_CTX_new();
  EVP_DigestInit_ex(in, EVP_shake128(), nullptr);
  EVP_DigestFinalXOF(in, stream.data(), stream.size());
  EVP_MD_CTX_free(in);
  EXPECT_EQ(Hex(stream.data(), 16), "7f9c2ba4e88f827d616045507605853e");
  EVP_MD_CTX* out = EVP_MD_CTX_new();
  EVP_DigestInit_ex(out, EVP_shake128(), nullptr);
  const uint8_t* next = stream.data();
  Bytes ek(kMlkem768PublicKeyBytes), dk(kMlkem768SecretKeyBytes), ct(kMlkem768CiphertextBytes);
  Bytes k(32), back(32), rejected(32);
  int mismatches = 0;
  for (int i = 0; i < kTests; ++i) {
    const uint8_t *d = next, *z = next + 32, *m = next + 64, *randomCiphertext = next + 96;
    next += 96 + kMlkem768CiphertextBytes;
    Mlkem768KeyPair(ek.data(), dk.data(), d, z);
    ASSERT_TRUE(Mlkem768Encapsulate(ct.data(), k.data(), ek.data(), m));
    Mlkem768Decapsulate(back.data(), ct.data(), dk.data());
    if (back != k) ++mismatches;
    Mlkem768Decapsulate(rejected.data(), randomCiphertext, dk.data());
    for (const Bytes* b : {&ek, &dk, &ct, &k, &rejected}) EVP_DigestUpdate(out, b->data(), b->size());
  }
  uint8_t digest[32];
  EVP_DigestFinalXOF(out, digest, sizeof digest);
  EVP_MD_CTX_free(out);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(Hex(digest, 32), "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

std::map<std::string, Bytes> ReadVector(const char* name) {
  std::ifstream in(std::string(TALVINE_SOURCE_DIR) + "/tests/ssh/kat/" + name);
  std::map<std::string, Bytes> fields;
  std::string key, equals, value;
  while (in >> key >> equals >> value) fields[key] = FromHex(value);
  return fields;
}

// C2SP's edge cases: a ciphertext whose re-encryption differs only after a
// zero byte (a strcmp() would accept it), and a public key whose matrix
// needs far more SHAKE-128 output than usual.
TEST(Mlkem768, DecapsulationAndSamplingEdgeCasesOfC2sp) {
  const auto strcmp = ReadVector("mlkem768_strcmp.txt");
  ASSERT_EQ(strcmp.at("dk").size(), kMlkem768SecretKeyBytes);
  Bytes k(32);
  Mlkem768Decapsulate(k.data(), strcmp.at("c").data(), strcmp.at("dk").data());
  EXPECT_EQ(k, strcmp.at("K"));

  const auto unlucky = ReadVector("mlkem768_unlucky.txt");
  Bytes ct(kMlkem768CiphertextBytes);
  ASSERT_TRUE(Mlkem768Encapsulate(ct.data(), k.data(), unlucky.at("ek").data(), unlucky.at("m").data()));
  EXPECT_EQ(ct, unlucky.at("c"));
  EXPECT_EQ(k, unlucky.at("K"));
  Mlkem768Decapsulate(k.data(), unlucky.at("c").data(), unlucky.at("dk").data());
  EXPECT_EQ(k, unlucky.at("K"));
}

// FIPS 203's modulus check: a coefficient of q or more refuses the key.
TEST(Mlkem768, PublicKeyWithAnUnreducedCoefficientIsRefused) {
  Bytes ek(kMlkem768PublicKeyBytes), dk(kMlkem768SecretKeyBytes), ct(kMlkem768CiphertextBytes), k(32);
  const uint8_t seed[32] = {1};
  Mlkem768KeyPair(ek.data(), dk.data(), seed, seed);
  for (size_t at : {size_t{0}, size_t{600}, size_t{1149}}) {
    Bytes bad = ek;
    // Twelve bits of 0xfff: 4095 is not below q.
    bad[at] = 0xff;
    bad[at + 1] |= 0x0f;
    EXPECT_FALSE(Mlkem768Encapsulate(ct.data(), k.data(), bad.data(), seed)) << at;
  }
  EXPECT_TRUE(Mlkem768Encapsulate(ct.data(), k.data(), ek.data(), seed));
}

}  // namespace
}  // namespace talvine::test
