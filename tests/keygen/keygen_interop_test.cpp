// Keys made by the key tool as OpenSSH's ssh-keygen sees them, and
// ssh-keygen's keys as the key tool sees them: the same public key, the
// same fingerprint, and the SSH2 public key file format both ways.
#include "keygen_fixture.h"

namespace talvine::test {
namespace {

struct TypeCase {
  std::vector<std::string> args;
  const char* passphrase;
};
const TypeCase kTypes[] = {
    {{"-t", "rsa", "-b", "2048"}, ""},
    {{"-t", "rsa", "-b", "2048"}, "pass-phrase-1"},
    {{"-t", "rsa", "-b", "2048", "-m", "openssh"}, "pass-phrase-1"},
    {{"-d"}, ""},
    {{"-d"}, "pass-phrase-1"},
    {{"-t", "ed25519"}, ""},
    {{"-t", "ed25519"}, "pass-phrase-1"},
    {{"-t", "ecdsa"}, ""},
    {{"-t", "ecdsa", "-b", "384"}, "pass-phrase-1"},
    {{"-t", "ecdsa", "-b", "521"}, ""},
};

std::string Describe(const TypeCase& c) {
  std::string text;
  for (const std::string& a : c.args) text += a + " ";
  return text + (c.passphrase[0] ? "encrypted" : "plain");
}

// The fingerprint in the key tool's -l line ("bits fingerprint comment").
std::string SecondField(const std::string& line) {
  std::istringstream in(line);
  std::string bits, fingerprint;
  in >> bits >> fingerprint;
  return fingerprint;
}

TEST_F(KeygenTest, SshKeygenReadsTheKeysAndAgreesOnFingerprints) {
  int n = 0;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(Describe(c));
    const std::string path = MakeKey("k" + std::to_string(n++), c.args, c.passphrase);
    const std::string publicLine = ReadWholeFile(path + ".pub");
    EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -y -P '" + std::string(c.passphrase) + "' -f " + path)),
              KeyFields(publicLine));
    const std::string theirs = ShellOutput("ssh-keygen -l -E md5 -f " + path + ".pub");
    const auto ours = Keygen({"-l", "-u", "u", "-f", path + ".pub"});
    ASSERT_EQ(ours.exit_code, 0) << ours.output;
    EXPECT_TRUE(Contains(theirs, " MD5:" + SecondField(ours.output) + " ")) << theirs << ours.output;
    // Asked for, the SHA256 form is ssh-keygen's own, for key files and
    // for files of key lines alike.
    const std::string theirsSha256 = ShellOutput("ssh-keygen -l -E sha256 -f " + path + ".pub");
    const auto oursSha256 = Keygen({"-l", "-E", "sha256", "-u", "u", "-f", path + ".pub"});
    ASSERT_EQ(oursSha256.exit_code, 0) << oursSha256.output;
    EXPECT_EQ(SecondField(oursSha256.output).rfind("SHA256:", 0), 0u) << oursSha256.output;
    EXPECT_EQ(SecondField(oursSha256.output), SecondField(theirsSha256)) << theirsSha256 << oursSha256.output;
    WriteWholeFile(path + ".lines", "host.example " + publicLine);
    EXPECT_EQ(SecondField(Keygen({"-l", "-E", "SHA256", "-u", "u", "-f", path + ".lines"}).output),
              SecondField(theirsSha256));
    // The key tool's export imports into ssh-keygen.
    const auto exported = Keygen({"-x", "-u", "u", "-f", path + ".pub"});
    ASSERT_EQ(exported.exit_code, 0);
    WriteWholeFile(path + ".ssh2", exported.output);
    EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -i -f " + path + ".ssh2")), KeyFields(publicLine));
  }
}

TEST_F(KeygenTest, SshKeygenKeysReadBack) {
  const char* types[] = {"rsa -b 2048 -m PEM", "dsa -m PEM", "ed25519", "ecdsa -b 256", "rsa -b 2048"};
  int n = 0;
  for (const char* type : types) {
    SCOPED_TRACE(type);
    const std::string path = Path("theirs" + std::to_string(n++));
    ASSERT_EQ(system(("ssh-keygen -q -t " + std::string(type) + " -N '' -C c -f " + path + " >/dev/null").c_str()), 0);
    const std::string publicLine = ReadWholeFile(path + ".pub");
    // Their -e output imports with -i.
    WriteWholeFile(path + ".ssh2", ShellOutput("ssh-keygen -e -f " + path + ".pub"));
    const auto imported = Keygen({"-i", "-u", "u", "-f", path + ".ssh2"});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
    EXPECT_EQ(KeyFields(imported.output), KeyFields(publicLine));
    // -y reads the private key, -l the public one.
    const auto printed = Keygen({"-y", "-u", "u", "-f", path});
    ASSERT_EQ(printed.exit_code, 0) << printed.output;
    EXPECT_EQ(KeyFields(printed.output), KeyFields(publicLine));
    const auto listed = Keygen({"-l", "-u", "u", "-f", path + ".pub"});
    EXPECT_TRUE(Contains(ShellOutput("ssh-keygen -l -E md5 -f " + path + ".pub"), " MD5:" + SecondField(listed.output)))
        << listed.output;
  }
}

TEST_F(KeygenTest, AnUnknownFingerprintHashIsRefused) {
  const std::string path = MakeKey("e", {"-t", "ed25519"}, "");
  const auto refused = Keygen({"-l", "-E", "sha1", "-u", "u", "-f", path + ".pub"});
  EXPECT_NE(refused.exit_code, 0);
  // MD5 stays the default, and can be named.
  EXPECT_EQ(SecondField(Keygen({"-l", "-E", "md5", "-u", "u", "-f", path + ".pub"}).output),
            SecondField(Keygen({"-l", "-u", "u", "-f", path + ".pub"}).output));
}

}  // namespace
}  // namespace talvine::test
