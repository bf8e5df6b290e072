// User keys in OpenSSH's own file format, as ssh-keygen writes them (plain
// and with a pass-phrase), signatures made with them, the signature
// algorithm chosen for RSA, and the parsers of the agent's replies.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/auth.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/curve_keys.h"
#include "ssh/key_encoding.h"
#include "ssh/key_file.h"
#include "ssh/ssh_agent.h"
#include "ssh/ssh_buffer.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

class UserKeyFile : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-userkey"); }
  void TearDown() override { RemoveTree(dir); }
  std::string Generate(const std::string& name, const std::string& args, const std::string& phrase) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(RunCommand("ssh-keygen -q " + args + " -N '" + phrase + "' -f " + path + " >/dev/null 2>&1"), 0);
    return path;
  }
  std::string dir;
};

struct KeyCase {
  const char* args;
  int type;
  const char* algorithm;
};
const KeyCase kKeyCases[] = {
    {"-t ed25519", kKeyEd25519, "ssh-ed25519"},
    {"-t ecdsa -b 256", kKeyEcdsaP256, "ecdsa-sha2-nistp256"},
    {"-t ecdsa -b 384", kKeyEcdsaP384, "ecdsa-sha2-nistp384"},
    {"-t ecdsa -b 521", kKeyEcdsaP521, "ecdsa-sha2-nistp521"},
    {"-t rsa -b 2048", kKeyRsa, "rsa-sha2-512"},
    {"-t rsa -b 2048", kKeyRsa, "rsa-sha2-256"},
    {"-t dsa", kKeyDsa, "ssh-dss"},
};

// Every key type, plain and encrypted (bcrypt KDF, aes256-ctr): the key
// read is the one in the ".pub" file, and it signs what its public half
// verifies.
TEST_F(UserKeyFile, SshKeygenKeysLoadAndSign) {
  int n = 0;
  for (const KeyCase& c : kKeyCases) {
    for (const std::string phrase : {"", "a pass phrase 1"}) {
      const std::string path = Generate("k" + std::to_string(n++), c.args, phrase);
      SCOPED_TRACE(std::string(c.args) + (phrase.empty() ? " plain" : " encrypted"));
      if (!phrase.empty()) {
        EXPECT_EQ(LoadAnyPrivateKey(path, ""), nullptr);
        EXPECT_EQ(LoadAnyPrivateKey(path, "wrong phrase"), nullptr);
      }
      SshKeyPtr key = LoadAnyPrivateKey(path, phrase);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->type, c.type);
      EXPECT_TRUE(key->HasPrivate());
      std::string comment;
      SshKeyPtr pub = LoadPublicKey(path + ".pub", &comment);
      ASSERT_NE(pub, nullptr);
      EXPECT_TRUE(KeyEqual(*key, *pub));
      const std::string data = "data to sign";
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      const std::string sig = c.type == kKeyDsa ? KeySign(*key, bytes, data.size())
                                                : KeySignModern(*key, c.algorithm, bytes, data.size());
      EXPECT_EQ(KeyVerifyAs(*pub, c.algorithm, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), bytes,
                            data.size()),
                1);
      EXPECT_EQ(KeyVerifyAs(*pub, c.algorithm, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), bytes,
                            data.size() - 1),
                0);
    }
  }
}

// The binary structure of an OpenSSH key file's text.
std::string Unarmoured(const std::string& text) {
  std::string base64;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, 5, "-----") != 0) base64 += text.substr(at, end - at);
    at = end + 1;
  }
  return Base64Decode(base64).value_or("");
}

// A file cut short, and a file whose public key is another key's, are
// errors, never a crash or a key.
TEST_F(UserKeyFile, DamagedAndMismatchedFilesAreRefused) {
  const std::string a = Generate("a", "-t ed25519", ""), b = Generate("b", "-t ed25519", "");
  std::ifstream inA(a), inB(b);
  const std::string textA((std::istreambuf_iterator<char>(inA)), {}), textB((std::istreambuf_iterator<char>(inB)), {});
  for (size_t cut : {40u, 100u, 200u, 300u}) {
    const std::string path = dir + "/cut" + std::to_string(cut);
    std::ofstream(path) << textA.substr(0, cut) << "\n-----END OPENSSH PRIVATE KEY-----\n";
    chmod(path.c_str(), 0600);
    EXPECT_NE(RaisedText([&] { EXPECT_EQ(LoadAnyPrivateKey(path, ""), nullptr); }), "") << cut;
  }
  // A's private section behind B's public key.
  const std::string binA = Unarmoured(textA), binB = Unarmoured(textB);
  const size_t header = 15;  // "openssh-key-v1" and its zero
  SshBuffer inputA, inputB, mixed;
  inputA.Append(binA.data() + header, binA.size() - header);
  inputB.Append(binB.data() + header, binB.size() - header);
  mixed.PutRaw(binA.data(), header);
  for (int i = 0; i < 3; ++i) {
    mixed.PutString(inputA.GetString());  // cipher, KDF, KDF options
    inputB.GetString();
  }
  mixed.PutUint32(inputA.GetUint32());
  inputB.GetUint32();
  inputA.GetString();
  mixed.PutString(inputB.GetString());  // B's public key
  mixed.PutString(inputA.GetString());  // A's private section
  const std::string path = dir + "/mixed";
  std::ofstream(path) << "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                      << Base64Encode(mixed.Data(), mixed.Length()) << "\n-----END OPENSSH PRIVATE KEY-----\n";
  chmod(path.c_str(), 0600);
  const std::string error = RaisedText([&] { LoadAnyPrivateKey(path, ""); });
  EXPECT_NE(error.find("match the private key"), std::string::npos) << error;
}

TEST_F(UserKeyFile, FileReadableByOthersIsRefused) {
  const std::string path = Generate("open", "-t ed25519", "");
  chmod(path.c_str(), 0644);
  const std::string error = RaisedText([&] { LoadAnyPrivateKey(path, ""); });
  EXPECT_NE(error.find("can be read by other users"), std::string::npos) << error;
  EXPECT_NE(error.find("0644"), std::string::npos) << error;
  chmod(path.c_str(), 0600);
  EXPECT_NE(LoadAnyPrivateKey(path, ""), nullptr);
}

// The SHA256 fingerprint is the one ssh-keygen -l shows.
TEST_F(UserKeyFile, Sha256FingerprintMatchesSshKeygen) {
  for (const char* args : {"-t ed25519", "-t ecdsa -b 384", "-t rsa -b 2048"}) {
    const std::string path = Generate(std::string("fp") + args[4], args, "");
    ASSERT_EQ(RunCommand("ssh-keygen -l -E sha256 -f " + path + ".pub > " + path + ".fp"), 0);
    std::ifstream in(path + ".fp");
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    SshKeyPtr pub = LoadPublicKey(path + ".pub", nullptr);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(KeyFingerprintSha256(*pub), fingerprint) << args;
    EXPECT_EQ(KeyFingerprintShown(*pub), KeyFingerprint(*pub, kDigestMd5, kDigestHex) + " (" + fingerprint + ")");
  }
}

// PEM files of the curve key types load too (ssh-keygen -m PEM).
TEST_F(UserKeyFile, PemCurveKeys) {
  const std::string path = Generate("pem", "-m PEM -t ecdsa -b 384", "");
  SshKeyPtr key = LoadAnyPrivateKey(path, "");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, kKeyEcdsaP384);
  SshKeyPtr pub = LoadPublicKey(path + ".pub", nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_TRUE(KeyEqual(*key, *pub));
}

// The published test vector of bcrypt_pbkdf (OpenBSD's regress test:
// "password", "salt", 4 rounds, 32 bytes).
TEST(BcryptPbkdf, KnownVectorAndBadArguments) {
  const std::string password = "password", salt = "salt";
  uint8_t key[32];
  ASSERT_TRUE(BcryptPbkdf(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                          reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), key, sizeof key, 4));
  const uint8_t expected[32] = {0x5b, 0xbf, 0x0c, 0xc2, 0x93, 0x58, 0x7f, 0x1c, 0x36, 0x35, 0x55,
                                0x5c, 0x27, 0x79, 0x65, 0x98, 0xd4, 0x7e, 0x57, 0x90, 0x71, 0xbf,
                                0x42, 0x7e, 0x9d, 0x8f, 0xbe, 0x84, 0x2a, 0xba, 0x34, 0xd9};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), std::string(reinterpret_cast<const char*>(expected), 32));
  EXPECT_FALSE(BcryptPbkdf(nullptr, 0, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), key, 32, 0));
  EXPECT_FALSE(BcryptPbkdf(nullptr, 0, nullptr, 0, key, 32, 4));
}

TEST(PublicKeyAlgorithm, RsaTakesTheStrongestTheServerNames) {
  SshKey rsa(kKeyRsa), ed(kKeyEd25519);
  const struct {
    const char* serverSigAlgs;
    const char* chosen;
  } cases[] = {
      {"ssh-ed25519,rsa-sha2-256,rsa-sha2-512,ssh-rsa", "rsa-sha2-512"},
      {"ssh-rsa,rsa-sha2-256", "rsa-sha2-256"},
      {"ssh-rsa", "ssh-rsa"},
      {"", "ssh-rsa"},
      {"rsa-sha2-5120,xrsa-sha2-256", "ssh-rsa"},  // whole names only
  };
  for (const auto& c : cases) EXPECT_EQ(PublicKeyAlgorithm(rsa, c.serverSigAlgs), c.chosen) << c.serverSigAlgs;
  EXPECT_EQ(PublicKeyAlgorithm(ed, ""), "ssh-ed25519");
}

std::string Reply(const std::function<void(SshBuffer&)>& fill) {
  SshBuffer b;
  fill(b);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

TEST(AgentReplies, IdentitiesAndSignaturesParsedMalformedRefused) {
  const std::string good = Reply([](SshBuffer& b) {
    b.PutByte(12);
    b.PutUint32(2);
    b.PutString("blob1");
    b.PutString("comment1");
    b.PutString("blob2");
    b.PutString("");
  });
  const auto ids = AgentParseIdentities(reinterpret_cast<const uint8_t*>(good.data()), good.size());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].blob, "blob1");
  EXPECT_EQ(ids[0].comment, "comment1");
  EXPECT_EQ(ids[1].blob, "blob2");

  const std::string malformed[] = {
      good.substr(0, good.size() - 1),                                        // truncated
      good + "x",                                                             // trailing bytes
      Reply([](SshBuffer& b) { b.PutByte(5); }),                              // failure
      Reply([](SshBuffer& b) { b.PutByte(12); b.PutUint32(0x7fffffff); }),   // a huge count
      Reply([](SshBuffer& b) { b.PutByte(14); b.PutString("sig"); }),       // another answer
      std::string(),
  };
  for (const std::string& reply : malformed)
    EXPECT_NE(RaisedText([&] { AgentParseIdentities(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()); }),
              "");
  const std::string sig = Reply([](SshBuffer& b) { b.PutByte(14); b.PutString("signature"); });
  EXPECT_EQ(AgentParseSignResponse(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()), "signature");
  EXPECT_EQ(RaisedText([&] { AgentParseSignResponse(reinterpret_cast<const uint8_t*>("\x05"), 1); }),
            MessageText("AGENT_ERROR_REFUSED"));
}

}  // namespace
}  // namespace talvine::test
