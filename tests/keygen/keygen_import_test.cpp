// Importing SSH2 key files: public key files, the unencrypted private key
// blob of other SSH2 implementations, and what a broken file does.
#include <openssl/core_names.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "keygen_fixture.h"
#include "ssh/key_encoding.h"
#include "ssh/key_file.h"
#include "ssh/ssh_buffer.h"

namespace talvine::test {
namespace {

std::string Text(const char* key) { return MessageText(key); }

std::string Armour(const std::string& blob, bool isPrivate) {
  const std::string kind = isPrivate ? "SSH2 ENCRYPTED PRIVATE KEY" : "SSH2 PUBLIC KEY";
  const std::string base64 = Base64Encode(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  std::string text = "---- BEGIN " + kind + " ----\nComment: \"a long header line that goes on \\\nin the next line\"\n";
  for (size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\n";
  return text + "---- END " + kind + " ----\n";
}

// The fields of the private blob; the tests spoil one at a time.
struct PrivateBlob {
  uint32_t magic = 0x3F6FF9EB;
  std::string type = "if-modn{sign{rsa-pkcs1-md5}}";
  std::string cipher = "none";
  std::vector<std::string> numbers;  // each as a bit count and its bytes
  uint8_t exponent = 35;
  std::string tail;

  std::string Bytes() const {
    SshBuffer body;
    body.PutString(type);
    body.PutString(cipher);
    for (int i = 0; i < 3; ++i) body.PutUint32(0);
    if (type.find("rsa") != std::string::npos) body.PutByte(exponent);
    for (const std::string& n : numbers) body.PutRaw(n.data(), n.size());
    body.PutRaw(tail.data(), tail.size());
    SshBuffer all;
    all.PutUint32(magic);
    all.PutUint32(static_cast<uint32_t>(body.Length() + 8));
    all.PutRaw(body.Data(), body.Length());
    return std::string(reinterpret_cast<const char*>(all.Data()), all.Length());
  }
};

std::string BitsNumber(const BIGNUM* value) {
  SshBuffer b;
  b.PutUint32(static_cast<uint32_t>(BN_num_bits(value)));
  std::string bytes(static_cast<size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  b.PutRaw(bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

class KeygenImport : public KeygenTest {
 protected:
  // The numbers of a key the key tool made, in the blob's order.
  PrivateBlob BlobOf(const std::string& path, bool rsa) {
    SshKeyPtr key = LoadAnyPrivateKey(path, "");
    EXPECT_TRUE(key);
    PrivateBlob blob;
    const std::vector<const char*> names =
        rsa ? std::vector<const char*>{OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                                       OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_FACTOR1}
            : std::vector<const char*>{OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_FFC_Q,
                                       OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY};
    if (!rsa) blob.type = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
    for (const char* name : names) blob.numbers.push_back(BitsNumber(KeyNumber(*key, name).get()));
    return blob;
  }
  testing::TProgramResult Import(const std::string& text) {
    WriteWholeFile(Path("import"), text);
    return Keygen({"-i", "-u", "u", "-f", Path("import")});
  }
};

TEST_F(KeygenImport, UnencryptedPrivateKeysBecomePem) {
  for (bool rsa : {true, false}) {
    SCOPED_TRACE(rsa ? "rsa" : "dsa");
    const std::string path = MakeKey(rsa ? "rsa" : "dsa", rsa ? std::vector<std::string>{"-t", "rsa", "-b", "1024"}
                                                               : std::vector<std::string>{"-d"});
    const auto r = Import(Armour(BlobOf(path, rsa).Bytes(), true));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with(rsa ? "-----BEGIN RSA PRIVATE KEY-----\n" : "-----BEGIN DSA PRIVATE KEY-----\n"));
    WriteWholeFile(Path("pem"), r.output);
    chmod(Path("pem").c_str(), 0600);
    EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -y -f " + Path("pem"))), KeyFields(ReadWholeFile(path + ".pub")));
  }
}

TEST_F(KeygenImport, BrokenFilesSayWhatIsWrong) {
  const PrivateBlob good = BlobOf(MakeKey("rsa", {"-t", "rsa", "-b", "1024"}), true);
  struct Case {
    const char* name;
    std::string text;
    std::string said;
  };
  std::vector<Case> cases;
  PrivateBlob b = good;
  b.magic = 0x12345678;
  cases.push_back({"magic", Armour(b.Bytes(), true), FormatText(Text("KEYGEN_ERROR_MAGIC").c_str(), 0x12345678,
                                                                  1064303083)});
  b = good;
  b.cipher = "3des-cbc";
  cases.push_back({"cipher", Armour(b.Bytes(), true),
                   FormatText(Text("KEYGEN_ERROR_UNSUPPORTED_CIPHER").c_str(), "3des-cbc")});
  b = good;
  b.numbers[2] = b.numbers[2].substr(0, 4) + "\x01";  // a number running past the end
  b.numbers.resize(3);
  cases.push_back({"past the end", Armour(b.Bytes(), true), Text("KEYGEN_ERROR_BUFFER_TOO_SMALL")});
  b = good;
  b.numbers[0] = std::string("\xff\xff\xff\xff", 4);  // four billion bits
  cases.push_back({"huge number", Armour(b.Bytes(), true), Text("KEYGEN_ERROR_BUFFER_TOO_SMALL")});
  cases.push_back({"cut short", Armour(good.Bytes().substr(0, 30), true), Text("KEYGEN_ERROR_BUFFER_TOO_SMALL")});
  b = good;
  b.tail = "xyz";
  cases.push_back({"left over", Armour(b.Bytes(), true), FormatText(Text("KEYGEN_ERROR_REM_DATA").c_str(), 3)});
  b = good;
  b.numbers[0] = b.numbers[4];  // d that does not belong to n
  cases.push_back({"wrong numbers", Armour(b.Bytes(), true), "decode blob failed.\n"});
  b = good;
  b.type = "unknown-kind";
  cases.push_back({"no key type", Armour(b.Bytes(), true), "decode blob failed.\n"});
  cases.push_back({"junk base64", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA$$$$junk\n---- END SSH2 PUBLIC KEY ----\n",
                   "uudecode failed.\n"});
  cases.push_back({"long line", std::string(2000, 'A') + "\n", "input line too long.\n"});
  std::string longBody;
  for (int i = 0; i < 200; ++i) longBody += std::string(64, 'A') + "\n";
  cases.push_back({"long body", longBody, "uudecode failed.\n"});
  cases.push_back({"not a blob", Armour("\x00\x00\x00\x07ssh-rsa\x00\x00", false), "decode blob failed.\n"});
  cases.push_back({"unknown type", Armour(std::string("\x00\x00\x00\x05hello", 9), false),
                   FormatText(Text("KEY_ERROR_FROM_BLOB_UNKNOWN_TYPE").c_str(), "hello")});
  for (const Case& c : cases) {
    const auto r = Import(c.text);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, c.said)) << c.name << "\n" << r.output;
  }
}

TEST_F(KeygenImport, ProgramEntryImportsWithXEquals) {
  const std::string path = MakeKey("ed", {"-t", "ed25519"});
  const auto exported = Keygen({"-x", "-u", "u", "-f", path});
  WriteWholeFile(Path("exported.ssh2"), exported.output);
  // A relative name is taken from where the program was started.
  const auto r = testing::RunTalvine({"-X=exported.ssh2"}, home.path(), "", dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, KeyFields(ReadWholeFile(path + ".pub")) + "\n");
  const auto missing = testing::RunTalvine({"-X=missing.ssh2"}, home.path(), "", dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.output, "missing.ssh2: No such file or directory")) << missing.output;
}

}  // namespace
}  // namespace talvine::test
