// Ed25519 and ECDSA host keys: their key lines, fingerprints and known
// hosts entries against what ssh-keygen writes, and signatures that must
// be of the algorithm agreed on.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "../peers/ssh_peers.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_key.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

// Each test gets its own temporary directory, removed with everything in it after the test.
class CurveKeys : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-curve"); }
  void TearDown() override { RemoveTree(dir); }
  // A fresh public key line from ssh-keygen ("NAME BASE64 comment").
  std::string Generate(const std::string& kind, const std::string& file) {
    const std::string path = dir + "/" + file;
    // -N '' gives a key with no passphrase, and -C c sets the comment to "c", which the key line
    // check below appends.
    EXPECT_EQ(RunCommand("ssh-keygen -q -t " + kind + " -N '' -C c -f '" + path + "' >/dev/null"), 0);
    std::ifstream in(path + ".pub");
    std::string line;
    std::getline(in, line);
    return line;
  }
  std::string dir;
};

TEST_F(CurveKeys, LinesFingerprintsAndKnownHostsMatchSshKeygen) {
  struct Case {
    const char* kind;
    int type;
    const char* typeName;
    int bits;
  } cases[] = {{"ed25519", kKeyEd25519, "ED25519", 253},
               {"ecdsa -b 256", kKeyEcdsaP256, "ECDSA", 256},
               {"ecdsa -b 384", kKeyEcdsaP384, "ECDSA", 384},
               {"ecdsa -b 521", kKeyEcdsaP521, "ECDSA", 521}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string line = Generate(c.kind, "k");
    SshKey key(kKeyUnspec);
    const char* cursor = line.c_str();
    ASSERT_EQ(KeyRead(key, cursor), 1);
    EXPECT_EQ(key.type, c.type);
    EXPECT_STREQ(KeyTypeName(key), c.typeName);
    // Only a lower bound is checked, so a key may report more bits than its case lists, e.g. 253
    // for Ed25519.
    EXPECT_GE(KeyBits(key), c.bits);
    EXPECT_EQ(KeyToText(key) + " c", line);  // "NAME BASE64", as written
    // ssh-keygen -l -E md5 prints the fingerprint after an "MD5:" prefix. The test only needs
    // KeyFingerprint's hex form to appear somewhere in that output.
    const std::string listed = CommandOutput("ssh-keygen -l -E md5 -f '" + dir + "/k.pub'");
    EXPECT_NE(listed.find("MD5:" + KeyFingerprint(key, kDigestMd5, kDigestHex)), std::string::npos) << listed;

    const std::string file = dir + "/known_hosts2";
    ASSERT_TRUE(AddHostToFile(file, "curve.host", key));
    EXPECT_EQ(CheckHostInFile(file, "curve.host", &key, nullptr), kHostKnown);
    const std::string otherLine = Generate(c.kind, "other");
    SshKey other(kKeyUnspec);
    cursor = otherLine.c_str();
    ASSERT_EQ(KeyRead(other, cursor), 1);
    EXPECT_FALSE(KeyEqual(key, other));
    // Same host, same key type, different key: the file's entry no longer matches, which must read
    // as changed rather than unknown.
    EXPECT_EQ(CheckHostInFile(file, "curve.host", &other, nullptr), kHostChanged);
    // The directory is rebuilt so that each case starts with no key files and no known_hosts2
    // entries left from the one before.
    RemoveTree(dir);
    dir = MakeTempDir("talvine-curve");
  }
}

// A corrupted point or a short Ed25519 key is no key.
TEST_F(CurveKeys, MalformedBlobsAreNoKeys) {
  SshBuffer ed;
  ed.PutString("ssh-ed25519");
  // 31 bytes is one short of an Ed25519 public key's 32.
  ed.PutString(std::string(31, 'x'));
  EXPECT_EQ(KeyFromBlob(ed.Data(), ed.Length()), nullptr);
  SshBuffer ec;
  ec.PutString("ecdsa-sha2-nistp256");
  ec.PutString("nistp256");
  // 0x04 marks an uncompressed point, followed by 64 bytes for x and y of P-256. Bytes of all 0x01
  // give a point not on the curve.
  ec.PutString(std::string(1, '\x04') + std::string(64, '\x01'));  // not on the curve
  EXPECT_EQ(KeyFromBlob(ec.Data(), ec.Length()), nullptr);
  SshBuffer wrongCurve;
  wrongCurve.PutString("ecdsa-sha2-nistp256");
  // The key type names nistp256, but the curve field names nistp384.
  wrongCurve.PutString("nistp384");
  wrongCurve.PutString("x");
  EXPECT_EQ(KeyFromBlob(wrongCurve.Data(), wrongCurve.Length()), nullptr);
}

// Builds an SSH signature encoding: the algorithm name as a string, then the signature value as a
// string.
std::string SignatureBlob(const char* name, const std::string& value) {
  SshBuffer b;
  b.PutString(name);
  b.PutString(value);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// The server signs with the algorithm agreed on or not at all: a valid
// signature under another name (a weaker one) does not pass.
TEST_F(CurveKeys, SignaturesVerifyOnlyUnderTheAgreedAlgorithm) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(pkey, nullptr);
  const std::string data = "exchange hash";
  // Ed25519 signatures are always 64 bytes.
  uint8_t sig[64];
  size_t sigLength = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey), 1);
  ASSERT_EQ(EVP_DigestSign(md, sig, &sigLength, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 1);
  EVP_MD_CTX_free(md);
  uint8_t raw[32];
  size_t rawLength = sizeof raw;
  EVP_PKEY_get_raw_public_key(pkey, raw, &rawLength);
  EVP_PKEY_free(pkey);
  SshBuffer blob;
  blob.PutString("ssh-ed25519");
  blob.PutBytes(raw, rawLength);
  SshKeyPtr key = KeyFromBlob(blob.Data(), blob.Length());
  ASSERT_NE(key, nullptr);

  const std::string value(reinterpret_cast<char*>(sig), sigLength);
  auto verify = [&](const char* algorithm, const std::string& signature) {
    return KeyVerifyAs(*key, algorithm, reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                       reinterpret_cast<const uint8_t*>(data.data()), data.size());
  };
  EXPECT_EQ(verify("ssh-ed25519", SignatureBlob("ssh-ed25519", value)), 1);
  std::string flipped = value;
  flipped[10] ^= 1;
  EXPECT_EQ(verify("ssh-ed25519", SignatureBlob("ssh-ed25519", flipped)), 0);
  // The blob itself is well formed, but the caller asks for ECDSA, so the name inside the blob
  // must match the algorithm requested.
  EXPECT_EQ(verify("ecdsa-sha2-nistp256", SignatureBlob("ssh-ed25519", value)), 0);
  // A 63-byte value: a truncated signature must fail.
  EXPECT_EQ(verify("ssh-ed25519", SignatureBlob("ssh-ed25519", value.substr(0, 63))), 0);
  // Cutting the whole blob to 30 bytes ends it inside the signature string's declared length.
  EXPECT_EQ(verify("ssh-ed25519", SignatureBlob("ssh-ed25519", value).substr(0, 30)), 0);
}

}  // namespace
}  // namespace talvine::test
