// Keys made by the key tool log in to OpenSSH's sshd: DSA against a server
// with the classic algorithms, RSA and Ed25519 against the stock server
// (which refuses DSA keys), ECDSA too, plain and with a pass-phrase.
#include <filesystem>

#include "../peers/ssh_peers.h"
#include "../ssh/ssh_login_support.h"
#include "keygen_fixture.h"

namespace talvine::test {
namespace {

struct LoginCase {
  const char* name;
  std::vector<std::string> typeArgs;
  const char* authType;
  TSshdSetup setup;
  const char* passphrase;
  const char* logged;  // the key type sshd names
};

TEST_F(KeygenTest, GeneratedKeysLogIn) {
  const LoginCase cases[] = {
      {"dsa", {"-d"}, "dsa", TSshdSetup::kLegacy, "", "DSA"},
      {"rsa", {"-t", "rsa"}, "rsa", TSshdSetup::kStock, "", "RSA"},
      {"rsa-openssh", {"-t", "rsa", "-b", "2048", "-m", "openssh"}, "rsa", TSshdSetup::kStock, "key-pass-1", "RSA"},
      {"ed25519", {"-t", "ed25519"}, "ed25519", TSshdSetup::kStock, "", "ED25519"},
      {"ed25519-locked", {"-t", "ed25519"}, "ed25519", TSshdSetup::kStock, "key-pass-1", "ED25519"},
      {"ecdsa", {"-t", "ecdsa"}, "ecdsa", TSshdSetup::kStock, "", "ECDSA"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = MakeKey(c.name, c.typeArgs, c.passphrase);
    TSshdPeer peer({"LogLevel=VERBOSE"}, c.setup);
    peer.Authorize(KeyFields(ReadWholeFile(key + ".pub")));
    LoginSetup s;
    s.port = peer.Port();
    s.cipher = "";
    s.knownHostsDir = dir.path();
    s.auth = std::string(c.authType) + ":" + key;
    s.answers = {"yes"};
    if (c.passphrase[0]) s.answers.push_back(c.passphrase);
    const LoginResult r = Login(s);
    EXPECT_EQ(r.error, "") << peer.Log();
    EXPECT_TRUE(peer.WaitForLog(std::string("Accepted publickey for ") + kSshTestUser)) << peer.Log();
    EXPECT_TRUE(Contains(peer.Log(), std::string(": ") + c.logged + " ")) << peer.Log();
    std::filesystem::remove(dir.path() + "/known_hosts2");
  }
}

}  // namespace
}  // namespace talvine::test
