// Logins against OpenSSH's sshd in its stock configuration: every modern
// key exchange, host key type, cipher and MAC forced in turn on the
// server's side, delayed compression, the strict key exchange, and the
// classic choice that a legacy-configured server still gets.
#include <string>
#include <vector>

#include "../peers/ssh_peers.h"
#include "ssh_login_support.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

class SshModernLogin : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-modern"); }
  void TearDown() override { RemoveTree(dir); }

  // A stock server with `option` forced, logging what it agrees on.
  std::string LoginToStock(const std::string& option, int compression = 0) {
    std::vector<std::string> options = {"LogLevel=DEBUG1"};
    if (!option.empty()) options.push_back(option);
    TSshdPeer peer(options, TSshdSetup::kStock);
    LoginSetup s;
    s.port = peer.Port();
    s.knownHostsDir = dir;
    s.compression = compression;
    const LoginResult r = Login(s);
    EXPECT_EQ(r.error, "") << option << "\n" << peer.Log();
    EXPECT_TRUE(peer.WaitForLog("Accepted password for " + std::string(kSshTestUser))) << option;
    RemoveTree(dir);
    dir = MakeTempDir("talvine-modern");  // a fresh known_hosts2 for the next key
    return peer.Log();
  }
  std::string dir;
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST_F(SshModernLogin, StockServerAgreesOnModernAlgorithms) {
  const std::string log = LoginToStock("");
  EXPECT_TRUE(Has(log, "kex: algorithm: curve25519-sha256")) << log;
  EXPECT_TRUE(Has(log, "kex: host key algorithm: rsa-sha2-512")) << log;
  // hmac-sha1 is classic, and classic names come first in our list.
  EXPECT_TRUE(Has(log, "kex: client->server cipher: aes128-ctr MAC: hmac-sha1 compression: none")) << log;
  EXPECT_TRUE(Has(log, "kex: server->client cipher: aes128-ctr MAC: hmac-sha1 compression: none")) << log;
}

TEST_F(SshModernLogin, LegacyServerStillGetsTheClassicAlgorithms) {
  TSshdPeer peer({"LogLevel=DEBUG1"});
  LoginSetup s;
  s.port = peer.Port();
  s.knownHostsDir = dir;
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(peer.WaitForLog("Accepted password"));
  const std::string log = peer.Log();
  EXPECT_TRUE(Has(log, "kex: algorithm: diffie-hellman-group1-sha1")) << log;
  EXPECT_TRUE(Has(log, "kex: host key algorithm: ssh-rsa")) << log;
  EXPECT_TRUE(Has(log, "kex: client->server cipher: aes128-cbc MAC: hmac-md5 compression: none")) << log;
}

TEST_F(SshModernLogin, EveryKeyExchange) {
  for (const char* kex : {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                          "ecdh-sha2-nistp384", "ecdh-sha2-nistp521", "diffie-hellman-group14-sha256",
                          "diffie-hellman-group16-sha512", "diffie-hellman-group14-sha1"}) {
    const std::string log = LoginToStock(std::string("KexAlgorithms=") + kex);
    EXPECT_TRUE(Has(log, std::string("kex: algorithm: ") + kex)) << kex;
  }
}

TEST_F(SshModernLogin, EveryHostKeyType) {
  for (const char* type : {"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256",
                           "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}) {
    const std::string log = LoginToStock(std::string("HostKeyAlgorithms=") + type);
    EXPECT_TRUE(Has(log, std::string("kex: host key algorithm: ") + type)) << type;
  }
}

TEST_F(SshModernLogin, EveryCipher) {
  for (const char* cipher : {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-gcm@openssh.com",
                             "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    const std::string log = LoginToStock(std::string("Ciphers=") + cipher);
    EXPECT_TRUE(Has(log, std::string("kex: client->server cipher: ") + cipher)) << cipher;
    EXPECT_TRUE(Has(log, std::string("kex: server->client cipher: ") + cipher)) << cipher;
  }
}

TEST_F(SshModernLogin, EveryMac) {
  for (const char* mac : {"hmac-sha2-256", "hmac-sha2-512", "hmac-sha2-256-etm@openssh.com",
                          "hmac-sha2-512-etm@openssh.com", "hmac-sha1-etm@openssh.com"}) {
    const std::string log = LoginToStock(std::string("MACs=") + mac);
    EXPECT_TRUE(Has(log, std::string("MAC: ") + mac + " compression")) << mac;
  }
}

TEST_F(SshModernLogin, DelayedCompressionOnAndOff) {
  const std::string on = LoginToStock("Compression=yes", 6);
  EXPECT_TRUE(Has(on, "cipher: aes128-ctr MAC: hmac-sha1 compression: zlib@openssh.com")) << on;
  const std::string off = LoginToStock("Compression=yes", 0);
  EXPECT_TRUE(Has(off, "compression: none")) << off;
  // The server compresses its side only after the login, and so must we.
  const std::string etm = LoginToStock("MACs=hmac-sha2-256-etm@openssh.com", 6);
  EXPECT_TRUE(Has(etm, "compression: zlib@openssh.com")) << etm;
}

// In strict mode the server restarts its sequence numbers at NEWKEYS; the
// login only succeeds when ours restart too.
TEST_F(SshModernLogin, StrictKeyExchangeIsAgreed) {
  const std::string log = LoginToStock("");
  EXPECT_TRUE(Has(log, "resetting send seqnr")) << log;
  EXPECT_TRUE(Has(log, "resetting read seqnr")) << log;
}

}  // namespace
}  // namespace talvine::test
