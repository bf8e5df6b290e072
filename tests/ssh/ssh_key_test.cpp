// Keys: blobs, text lines, fingerprints and key files, checked both ways
// against ssh-keygen.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/core_names.h>

#include "../peers/ssh_peers.h"
#include "crypto/cipher.h"
#include "ssh/key_encoding.h"
#include "ssh/key_file.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_key.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

// Reads a whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh temporary directory, removed with all its contents afterwards, so key
// names such as "source" can repeat across tests.
class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-keys"); }
  void TearDown() override { RemoveTree(dir); }
  // An ssh-keygen PEM key; its public line.
  std::string MakeKey(const std::string& type, const std::string& name, const std::string& passphrase) {
    const std::string path = dir + "/" + name;
    // The passphrase sits inside single quotes, so an empty one becomes -N '' and a phrase with
    // spaces stays one argument. EXPECT rather than ASSERT lets the caller go on, and a failed run
    // then yields empty .pub text.
    EXPECT_EQ(RunCommand("ssh-keygen -q -m PEM -t " + type + " -N '" + passphrase + "' -f " + path +
                         " >/dev/null 2>&1"),
              0);
    return ReadAll(path + ".pub");
  }
  std::string dir;
};

TEST_F(KeyFiles, SshKeygenPemKeysLoadWithAndWithoutPassphrase) {
  for (const char* type : {"dsa", "rsa"}) {
    const std::string plainPub = MakeKey(type, std::string("plain_") + type, "");
    const std::string lockedPub = MakeKey(type, std::string("locked_") + type, "secret-words");
    SshKeyPtr plain = LoadAnyPrivateKey(dir + "/plain_" + type, "");
    ASSERT_TRUE(plain) << type;
    EXPECT_TRUE(plain->HasPrivate());
    // A .pub line is "type base64 comment". Both type names here are seven characters, so the
    // search from index 8 skips the space after the type and stops at the one before the comment.
    // That leaves just the part KeyToText produces.
    EXPECT_EQ(plainPub.substr(0, plainPub.find(' ', 8)), KeyToText(*plain)) << type;
    // Without the phrase, or with the wrong one, the encrypted file yields no key at all.
    EXPECT_FALSE(LoadAnyPrivateKey(dir + "/locked_" + type, ""));
    EXPECT_FALSE(LoadAnyPrivateKey(dir + "/locked_" + type, "wrong-words"));
    SshKeyPtr locked = LoadAnyPrivateKey(dir + "/locked_" + type, "secret-words");
    ASSERT_TRUE(locked);
    EXPECT_EQ(lockedPub.substr(0, lockedPub.find(' ', 8)), KeyToText(*locked));
  }
}

TEST_F(KeyFiles, KeysWrittenHereAreReadBySshKeygenAndAreOwnerOnly) {
  MakeKey("dsa", "source", "");
  SshKeyPtr key = LoadAnyPrivateKey(dir + "/source", "");
  ASSERT_TRUE(key);
  const std::string plain = dir + "/written", locked = dir + "/written_locked";
  // The same key is saved unencrypted and encrypted, both with comment "c", and ssh-keygen must
  // read each back to the same public line.
  ASSERT_TRUE(SaveKeyFile(*key, plain, "", "c"));
  ASSERT_TRUE(SaveKeyFile(*key, locked, "longer-phrase", "c"));
  const std::string expected = KeyToText(*key);
  // ssh-keygen -y prints the public line with trailing text, so only a prefix of the expected
  // length is compared.
  EXPECT_EQ(CommandOutput("ssh-keygen -y -f " + plain).substr(0, expected.size()), expected);
  EXPECT_EQ(CommandOutput("ssh-keygen -y -P longer-phrase -f " + locked).substr(0, expected.size()), expected);
  for (const std::string& path : {plain, locked}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner's read and write bits may be set, whether or not the file is encrypted.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Reading back with the explicit DSA type and the right phrase must give a key equal to the
  // source.
  SshKeyPtr back = LoadKeyFile(kKeyDsa, locked, "longer-phrase", nullptr);
  ASSERT_TRUE(back);
  EXPECT_TRUE(KeyEqual(*back, *key));
}

TEST_F(KeyFiles, ShortPassphraseWritesNothing) {
  MakeKey("dsa", "source", "");
  SshKeyPtr key = LoadAnyPrivateKey(dir + "/source", "");
  ASSERT_TRUE(key);
  // A four-character passphrase is refused, and the check below proves that no file was left
  // behind.
  EXPECT_FALSE(SaveKeyFile(*key, dir + "/short", "abcd", ""));
  EXPECT_NE(access((dir + "/short").c_str(), F_OK), 0);
}

TEST_F(KeyFiles, FingerprintsMatchSshKeygen) {
  for (const char* type : {"rsa", "dsa"}) {
    MakeKey(type, type, "");
    SshKeyPtr key = LoadPublicKey(dir + "/" + type, nullptr);
    ASSERT_TRUE(key);
    const std::string md5 = CommandOutput(std::string("ssh-keygen -l -E md5 -f ") + dir + "/" + type + ".pub");
    // The trailing space makes the match end where ssh-keygen's hex fingerprint ends, so a mere
    // prefix of it would not pass.
    EXPECT_NE(md5.find("MD5:" + KeyFingerprint(*key, kDigestMd5, kDigestHex) + " "), std::string::npos) << md5;
    const std::string babble = CommandOutput(std::string("ssh-keygen -B -f ") + dir + "/" + type + ".pub");
    EXPECT_NE(babble.find(" " + KeyFingerprint(*key, kDigestSha1, kDigestBubbleBabble) + " "), std::string::npos)
        << babble;
  }
}

TEST_F(KeyFiles, Ssh1KeyFileRoundTripAndWrongPassphrase) {
  MakeKey("rsa", "rsa", "");
  SshKeyPtr rsa = LoadAnyPrivateKey(dir + "/rsa", "");
  ASSERT_TRUE(rsa);
  // Relabelling the RSA key as kKeyRsa1 makes SaveKeyFile write the SSH1 key file layout instead
  // of PEM.
  rsa->type = kKeyRsa1;
  for (const std::string& phrase : {std::string(), std::string("ssh1 phrase")}) {
    const std::string path = dir + "/identity";
    ASSERT_TRUE(SaveKeyFile(*rsa, path, phrase, "my comment"));
    const std::string bytes = ReadAll(path);
    // The file must be longer than the 33-byte magic so that byte 33, the one after it, can be
    // read below.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.compare(0, 33, std::string(kSsh1KeyFileMagic, 33)), 0);
    // That byte is the cipher number: 0 for an unencrypted file, 3 when a phrase was given.
    EXPECT_EQ(static_cast<uint8_t>(bytes[33]), phrase.empty() ? 0 : 3);
    std::string comment;
    SshKeyPtr back = LoadKeyFile(kKeyRsa1, path, phrase, &comment);
    ASSERT_TRUE(back);
    EXPECT_EQ(comment, "my comment");
    EXPECT_TRUE(KeyEqual(*back, *rsa));
    EXPECT_TRUE(back->HasPrivate());
    // The private numbers survive: a signature by the loaded key verifies.
    back->type = kKeyRsa;
    rsa->type = kKeyRsa;
    const std::string sig = KeySign(*back, reinterpret_cast<const uint8_t*>("data"), 4);
    EXPECT_EQ(KeyVerify(*rsa, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(),
                        reinterpret_cast<const uint8_t*>("data"), 4),
              1);
    rsa->type = kKeyRsa1;
    // The public half is read from the SSH1 file without a phrase, even when the rest is
    // encrypted, and comes back typed kKeyRsa1.
    SshKeyPtr pub = LoadPublicKey(path, &comment);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->type, kKeyRsa1);
    EXPECT_TRUE(KeyEqual(*pub, *rsa));
    if (!phrase.empty()) {
      EXPECT_FALSE(LoadKeyFile(kKeyRsa1, path, "not it", nullptr));
    }
  }
}

// Classic SSH1 tools start the key file's cipher chain from zeros.
TEST_F(KeyFiles, Ssh1KeyFileWithAZeroIvLoads) {
  MakeKey("rsa", "rsa", "");
  SshKeyPtr rsa = LoadAnyPrivateKey(dir + "/rsa", "");
  ASSERT_TRUE(rsa);
  rsa->type = kKeyRsa1;
  const std::string path = dir + "/identity", phrase = "classic phrase";
  ASSERT_TRUE(SaveKeyFile(*rsa, path, phrase, "c"));
  std::string bytes = ReadAll(path);
  SshBuffer b;
  b.Append(bytes.data(), bytes.size());
  // Skips the magic, the cipher byte and two 4-byte fields. The two bignums and the string read
  // next leave b at the encrypted remainder, whose offset start is derived from what is left.
  b.Consume(33 + 1 + 4 + 4);
  BIGNUM* scratch = BN_new();
  b.GetBignum1(scratch);
  b.GetBignum1(scratch);
  BN_free(scratch);
  b.GetString();
  const size_t start = bytes.size() - b.Length();
  const SshCipherRow& row = *CipherByNumber(3);
  CipherContext theirs, classic;
  // theirs uses the program's own key derivation from the phrase. classic uses the MD5 of the
  // phrase as the key, with no IV given, which is the chain start from zeros.
  CipherSetKeyFromPassphrase(theirs, row, phrase);
  uint8_t digest[16];
  EVP_Digest(phrase.data(), phrase.size(), digest, nullptr, EVP_md5(), nullptr);
  CipherInit(classic, row, digest, 16, nullptr, 0);
  std::string plain(b.Length(), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data()) + start;
  // The encrypted tail is decrypted with the program's chain and re-encrypted in place with the
  // classic one, then written back. The loader must accept this form too, while still refusing a
  // wrong phrase.
  CipherDecrypt(theirs, reinterpret_cast<uint8_t*>(plain.data()), p, plain.size());
  CipherEncrypt(classic, p, reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  SshKeyPtr back = LoadKeyFile(kKeyRsa1, path, phrase, nullptr);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->HasPrivate());
  EXPECT_FALSE(LoadKeyFile(kKeyRsa1, path, "other phrase", nullptr));
}

TEST_F(KeyFiles, GarbageAndTruncatedFilesGiveNoKey) {
  MakeKey("dsa", "good", "");
  const std::string good = ReadAll(dir + "/good");
  // An SSH1 file with the magic and 12 fixed bytes after it, but none of the key material a real
  // file carries.
  std::string ssh1(kSsh1KeyFileMagic, 33);
  ssh1 += std::string("\x03\0\0\0\0\0\0\x04\0\x04\x00\x11", 12);
  // The cases are an empty file, plain text, the first half of a valid PEM key, the cut SSH1 file
  // and 40000 letters. Neither loader may return a key for any of them.
  const std::vector<std::string> files = {"", "garbage\n", good.substr(0, good.size() / 2), ssh1,
                                          std::string(40000, 'A')};
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir + "/bad" + std::to_string(i);
    std::ofstream(path, std::ios::binary) << files[i];
    EXPECT_FALSE(LoadAnyPrivateKey(path, "")) << i;
    EXPECT_FALSE(LoadPublicKey(path, nullptr)) << i;
  }
}

// One KeyRead case: the text, the type of the empty key it is read into, and the expected answer.
struct TextLineCase {
  const char* line;
  int type;      // of the key read into
  int expected;  // KeyRead's answer, or 2 for "raises"
};

TEST(KeyText, BlobsAndLinesRoundTripAndBadLinesAreRefused) {
  const std::string dir = MakeTempDir("talvine-keytext");
  ASSERT_EQ(RunCommand("ssh-keygen -q -t dsa -N '' -f " + dir + "/k >/dev/null 2>&1"), 0);
  SshKeyPtr key = LoadPublicKey(dir + "/k", nullptr);
  RemoveTree(dir);
  ASSERT_TRUE(key);
  // A blob round-trips to an equal key. Three bytes short gives no key, while two extra bytes
  // raise an error that counts them.
  const std::string blob = KeyToBlob(key.get());
  SshKeyPtr again = KeyFromBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  ASSERT_TRUE(again);
  EXPECT_TRUE(KeyEqual(*again, *key));
  EXPECT_FALSE(KeyFromBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size() - 3));
  EXPECT_EQ(RaisedText([&] {
              const std::string longer = blob + "xy";
              KeyFromBlob(reinterpret_cast<const uint8_t*>(longer.data()), longer.size());
            }),
            AsRaised("2 bytes are left over after the key."));

  const std::string line = KeyToText(*key);
  // The DSA line reads into an unspecified or a DSA key, but gives 0 for an RSA key, and the
  // unknown type name gives -1. The "!!!!" text and the ssh-rsa case raise instead of answering.
  // Number lines read into kKeyRsa1, but a zero first number or a non-number gives -1.
  const TextLineCase cases[] = {
      {line.c_str(), kKeyUnspec, 1},
      {line.c_str(), kKeyDsa, 1},
      {line.c_str(), kKeyRsa, 0},
      {"ssh-xmss@openssh.com AAAAFHNzaC14bXNzQG9wZW5zc2guY29t", kKeyUnspec, -1},
      {"ssh-dss !!!!", kKeyUnspec, 2},
      {"ssh-rsa AAAAB3NzaC1kc3MAAAAB", kKeyUnspec, 2},
      {"1024 35 1234567", kKeyRsa1, 1},
      {"0 35 1234567", kKeyRsa1, -1},
      {"1024 x", kKeyRsa1, -1},
  };
  for (const TextLineCase& c : cases) {
    SshKeyPtr k = KeyNew(c.type);
    // KeyRead moves cursor past what it consumed; when it accepts a line, the whole line must have
    // been used.
    const char* cursor = c.line;
    if (c.expected == 2) {
      EXPECT_NE(RaisedText([&] { KeyRead(*k, cursor); }), "") << c.line;
    } else {
      EXPECT_EQ(KeyRead(*k, cursor), c.expected) << c.line;
      if (c.expected == 1) {
        EXPECT_EQ(*cursor, '\0') << c.line;
      }
    }
  }
}

TEST(KeySignatures, DsaBareSignatureSetsTheCompatibilityBitAndVerifies) {
  const std::string dir = MakeTempDir("talvine-sig");
  ASSERT_EQ(RunCommand("ssh-keygen -q -m PEM -t dsa -N '' -f " + dir + "/k >/dev/null 2>&1"), 0);
  SshKeyPtr key = LoadAnyPrivateKey(dir + "/k", "");
  RemoveTree(dir);
  ASSERT_TRUE(key);
  const uint8_t data[] = "exchange hash";
  // With SSH_BUG_SIGBLOB the DSA signature is the bare 40 bytes, with no framing.
  const std::string bare = KeySign(*key, data, sizeof data, SSH_BUG_SIGBLOB);
  EXPECT_EQ(bare.size(), 40u);
  uint32_t compat = 0;
  // Verify recognises the bare form by itself and sets the compat bit that was passed in at zero.
  EXPECT_EQ(KeyVerify(*key, reinterpret_cast<const uint8_t*>(bare.data()), bare.size(), data, sizeof data, &compat),
            1);
  EXPECT_TRUE(compat & SSH_BUG_SIGBLOB);
  const std::string wrapped = KeySign(*key, data, sizeof data, 0);
  // The framed form adds a 4-byte length and the 7-byte name "ssh-dss", then another 4-byte length
  // before the same 40 bytes, 55 in all. Verifying it clears the compat bit set before.
  EXPECT_EQ(wrapped.size(), 4 + 7 + 4 + 40u);
  compat = SSH_BUG_SIGBLOB;
  EXPECT_EQ(
      KeyVerify(*key, reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size(), data, sizeof data, &compat),
      1);
  EXPECT_FALSE(compat & SSH_BUG_SIGBLOB);
  std::string broken = wrapped;
  broken.back() ^= 1;
  // A DSA signature with one flipped bit gives 0 rather than raising, unlike the RSA case below.
  EXPECT_EQ(KeyVerify(*key, reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), data, sizeof data), 0);
}

TEST(KeySignatures, RsaSignaturesAndSmallModulus) {
  const std::string dir = MakeTempDir("talvine-rsa");
  ASSERT_EQ(RunCommand("ssh-keygen -q -m PEM -t rsa -b 1024 -N '' -f " + dir + "/k >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand("openssl genrsa -traditional -out " + dir + "/small 512 >/dev/null 2>&1"), 0);
  SshKeyPtr key = LoadAnyPrivateKey(dir + "/k", "");
  SshKeyPtr small = LoadAnyPrivateKey(dir + "/small", "");
  RemoveTree(dir);
  ASSERT_TRUE(key && small);
  const uint8_t data[] = "data";
  // Both signature variants, plain and SSH_BUG_RSA_MD5, must verify with the same flags they were
  // made with.
  for (uint32_t compat : {0u, uint32_t(SSH_BUG_RSA_MD5)}) {
    const std::string sig = KeySign(*key, data, sizeof data, compat);
    uint32_t flags = compat;
    EXPECT_EQ(KeyVerify(*key, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), data, sizeof data, &flags), 1);
    std::string broken = sig;
    broken.back() ^= 1;
    // For RSA a flipped bit raises an error whose text contains this phrase, rather than returning
    // 0.
    EXPECT_NE(RaisedText([&] {
                KeyVerify(*key, reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), data, sizeof data,
                          &flags);
              }).find("RSA signature check failed"),
              std::string::npos);
  }
  const std::string session(32, '\x5a');
  // SSH1 session-key encryption with the public key, followed by decryption with the private key,
  // returns the 32 bytes unchanged.
  EXPECT_EQ(Ssh1PrivateDecrypt(Ssh1PublicEncrypt(session, *key), *key), session);
  // Signing with the 512-bit key works, but verifying refuses any key under 768 bits with the
  // message below.
  const std::string sig = KeySign(*small, data, sizeof data);
  EXPECT_EQ(RaisedText([&] {
              KeyVerify(*small, reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), data, sizeof data);
            }),
            AsRaised("RSA signature check: the key has only 512 bits; 768 are needed."));
}

TEST(KeyEncoding, Base64AndBubbleBabbleKnownAnswers) {
  // Four input bytes need two padding characters. An input whose length is not a multiple of four,
  // or that has "=" before the end, decodes to nothing.
  EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("foob"), 4), "Zm9vYg==");
  EXPECT_EQ(Base64Decode("Zm9vYmE=").value(), "fooba");
  EXPECT_FALSE(Base64Decode("Zm9vY"));
  EXPECT_FALSE(Base64Decode("Zm=vYmE="));
  // The published examples of the encoding.
  EXPECT_EQ(BubbleBabble(nullptr, 0), "xexax");
  EXPECT_EQ(BubbleBabble(reinterpret_cast<const uint8_t*>("1234567890"), 10), "xesef-disof-gytuf-katof-movif-baxux");
  EXPECT_EQ(BubbleBabble(reinterpret_cast<const uint8_t*>("Pineapple"), 9), "xigak-nyryk-humil-bosek-sonax");
}

}  // namespace
}  // namespace talvine::test
