// Logins against a real OpenSSH sshd and a paramiko server: every cipher and
// MAC the server offers of ours, both host key types, passwords and DSA
// keys, the known-hosts questions and compression.
#include <cstdarg>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../peers/ssh_peers.h"
#include "config/host_config.h"
#include "foundation/string_reader.h"
#include "ssh/kex.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_connection.h"
#include "ssh_login_support.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

class SshLogin : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-login"); }
  void TearDown() override { RemoveTree(dir); }
  LoginSetup Setup(const TSshdPeer& peer) {
    LoginSetup s;
    s.port = peer.Port();
    s.knownHostsDir = dir;
    return s;
  }
  std::string dir;
};

TEST_F(SshLogin, EveryCipherWithEveryMac) {
  for (const char* mac : {"hmac-md5", "hmac-md5-96", "hmac-sha1", "hmac-sha1-96"}) {
    TSshdPeer peer({std::string("MACs=") + mac});
    int accepted = 0;
    for (const char* cipher : {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"}) {
      LoginSetup s = Setup(peer);
      s.cipher = cipher;
      const LoginResult r = Login(s);
      EXPECT_EQ(r.error, "") << cipher << " " << mac;
      EXPECT_EQ(r.cipherName, cipher);
      ++accepted;
      EXPECT_TRUE(peer.WaitForLog("Accepted password for " + std::string(kSshTestUser)));
    }
    const std::string log = peer.Log();
    int seen = 0;
    for (size_t at = log.find("Accepted password"); at != std::string::npos; at = log.find("Accepted password", at + 1))
      ++seen;
    EXPECT_EQ(seen, accepted) << mac;
  }
}

TEST_F(SshLogin, BothHostKeyTypes) {
  for (const char* type : {"ssh-rsa", "ssh-dss"}) {
    TSshdPeer peer({std::string("HostKeyAlgorithms=") + type});
    const LoginResult r = Login(Setup(peer));
    EXPECT_EQ(r.error, "") << type;
    ASSERT_EQ(r.prompts.size(), 1u);
    EXPECT_NE(r.prompts[0].find(std::string("Its ") + (type[4] == 'r' ? "RSA" : "DSA") + " key"), std::string::npos) << r.prompts[0];
    EXPECT_TRUE(peer.WaitForLog("Accepted password"));
  }
}

// Each connection takes only its own keys, also when both exchange at once.
TEST_F(SshLogin, ParallelLoginsKeepTheirKeysApart) {
  TSshdPeer peer;
  ASSERT_EQ(Login(Setup(peer)).error, "");  // stores the host key first
  std::string errors[4];
  const char* ciphers[4] = {"aes128-cbc", "aes256-cbc", "3des-cbc", "aes192-cbc"};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      LoginSetup s = Setup(peer);
      s.cipher = ciphers[i];
      errors[i] = Login(s).error;
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(errors[i], "") << ciphers[i];
}

TEST_F(SshLogin, WrongPasswordIsTriedThreeTimes) {
  TSshdPeer peer;
  LoginSetup s = Setup(peer);
  s.auth = "pwd:not-the-password";
  const LoginResult r = Login(s);
  // The catalogue's line, then what the server still offered and what was tried.
  EXPECT_EQ(r.error,
            AsRaised("Access denied (last reply 51).\r\nThe server still offers: publickey,password. Tried: password."));
  EXPECT_TRUE(peer.WaitForLog("Failed password"));
  const std::string log = peer.Log();
  int failures = 0;
  for (size_t at = log.find("Failed password"); at != std::string::npos; at = log.find("Failed password", at + 1))
    ++failures;
  EXPECT_EQ(failures, 3);
}

TEST_F(SshLogin, EmptyPasswordIsAskedWithoutEcho) {
  TSshdPeer peer;
  LoginSetup s = Setup(peer);
  s.auth = "pwd:";
  s.answers = {"yes", "wrong", kSshTestPassword};
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.prompts.size(), 3u);
  EXPECT_EQ(r.prompts[1], std::string(kSshTestUser) + "@127.0.0.1's password: ");
  EXPECT_EQ(r.echoes, (std::vector<bool>{true, false, false}));
}

TEST_F(SshLogin, DsaKeysPlainAndWithPassphrase) {
  TSshdPeer peer;
  for (const char* name : {"plain", "locked"}) {
    const std::string phrase = name[0] == 'l' ? "key pass phrase" : "";
    ASSERT_EQ(RunCommand("ssh-keygen -q -m PEM -t dsa -N '" + phrase + "' -f " + dir + "/" + name + " >/dev/null 2>&1"),
              0);
    std::ifstream pub(dir + "/" + name + ".pub");
    std::string line;
    std::getline(pub, line);
    peer.Authorize(line);
  }
  LoginSetup s = Setup(peer);
  s.auth = "dsa:" + dir + "/plain";
  LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 1u);  // only the new host
  EXPECT_TRUE(peer.WaitForLog("Accepted publickey for " + std::string(kSshTestUser)));

  // With the passphrase cache on, the second login does not ask again.
  TSSHConnection::ForgetCachedSecrets();
  s.auth = "dsa:" + dir + "/locked";
  s.savePassword = true;
  s.answers = {"key pass phrase"};
  r = Login(s);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_EQ(r.prompts[0], "Pass-phrase for the key " + dir + "/locked (user " + kSshTestUser + "): ");
  EXPECT_FALSE(r.echoes[0]);
  r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 0u);
  TSSHConnection::ForgetCachedSecrets();

  s.savePassword = false;
  s.answers = {"not the phrase"};
  r = Login(s);
  EXPECT_EQ(r.error, AsRaised("The key cannot be loaded with this pass-phrase."));
}

TEST_F(SshLogin, KnownHostsQuestions) {
  const std::string file = dir + "/known_hosts2";
  TSshdPeer peer;
  const std::string name = "[127.0.0.1]:" + std::to_string(peer.Port());
  LoginSetup s = Setup(peer);
  s.answers = {"no"};
  LoginResult r = Login(s);
  EXPECT_EQ(r.error, AsRaised("The host key was not accepted; the connection is abandoned."));
  EXPECT_NE(access(file.c_str(), F_OK), 0);

  s.answers = {"YES"};
  r = Login(s);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_NE(r.prompts[0].find("The host " + name + " is not known yet."), std::string::npos) << r.prompts[0];
  SshKeyPtr hostKey = LoadPublicKey(peer.Dir() + "/host_rsa", nullptr);
  ASSERT_TRUE(hostKey);
  EXPECT_NE(r.prompts[0].find(KeyFingerprint(*hostKey, kDigestMd5, kDigestHex)), std::string::npos);
  EXPECT_EQ(CheckHostInFile(file, name, hostKey.get(), nullptr), kHostKnown);

  r = Login(s);  // known now: no question
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 0u);

  // Another key stored for the same name and port: the warning names both.
  ASSERT_EQ(RunCommand("ssh-keygen -q -t rsa -b 2048 -N '' -f " + dir + "/old >/dev/null 2>&1"), 0);
  SshKeyPtr oldKey = LoadPublicKey(dir + "/old", nullptr);
  ASSERT_TRUE(oldKey);
  ASSERT_TRUE(ReplaceHostInFile(file, name, *oldKey));
  std::ofstream(file, std::ios::app) << "# kept apart\nother.host " << "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\n";
  s.answers = {"no"};
  r = Login(s);
  EXPECT_EQ(r.error, AsRaised("The host key was not accepted; the connection is abandoned."));
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_NE(r.prompts[0].find("WARNING"), std::string::npos);
  EXPECT_NE(r.prompts[0].find("known_hosts2"), std::string::npos);
  EXPECT_NE(r.prompts[0].find(KeyFingerprint(*oldKey, kDigestMd5, kDigestHex)), std::string::npos) << r.prompts[0];
  EXPECT_NE(r.prompts[0].find(KeyFingerprint(*hostKey, kDigestMd5, kDigestHex)), std::string::npos) << r.prompts[0];
  s.answers = {"yes"};
  r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(CheckHostInFile(file, name, hostKey.get(), nullptr), kHostKnown);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("other.host "), std::string::npos);
  EXPECT_EQ(text.str().find(name), text.str().rfind(name));  // one line for the host
}

// Issue 13, fault 3: the user trusts the host's RSA key and a man in the
// middle shows an Ed25519 key. That used to be a first meeting, and "yes"
// added the stranger's key beside the trusted one.
TEST_F(SshLogin, ServerShowingAnotherKeyTypeThanTheStoredOneGetsTheWarning) {
  TSshdPeer peer({"HostKeyAlgorithms=ssh-ed25519"}, TSshdSetup::kStock);
  const std::string file = dir + "/known_hosts2";
  const std::string port = std::to_string(peer.Port());
  // Under the port's name and the bare one, so that only this fault shows.
  const std::string line = "[127.0.0.1]:" + port + ",127.0.0.1 " + peer.HostKeyPublic("rsa");
  std::ofstream(file) << line;
  LoginSetup s = Setup(peer);
  s.answers = {"no"};
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, AsRaised("The host key was not accepted; the connection is abandoned."));
  ASSERT_EQ(r.prompts.size(), 1u);
  SshKeyPtr stored = LoadPublicKey(peer.Dir() + "/host_rsa", nullptr);
  ASSERT_TRUE(stored);
  EXPECT_NE(r.prompts[0].find("WARNING"), std::string::npos) << r.prompts[0];
  EXPECT_NE(r.prompts[0].find("the RSA key with the fingerprint " + KeyFingerprint(*stored, kDigestMd5, kDigestHex)),
            std::string::npos)
      << r.prompts[0];
  EXPECT_NE(r.prompts[0].find("the ED25519 key"), std::string::npos) << r.prompts[0];
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), line);
}

// The genuine server offers all its keys: the type the user trusts is
// agreed on, so a stored key never turns into a warning.
TEST_F(SshLogin, StoredHostKeyTypeIsAgreedOn) {
  TSshdPeer peer({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  const std::string name = "[127.0.0.1]:" + std::to_string(peer.Port());
  const struct {
    const char* stored;
    const char* agreed;
  } cases[] = {{"rsa", "rsa-sha2-512"}, {"ecdsa384", "ecdsa-sha2-nistp384"}, {"ed25519", "ssh-ed25519"}};
  for (const auto& c : cases) {
    std::ofstream(dir + "/known_hosts2") << name << " " << peer.HostKeyPublic(c.stored);
    const size_t logged = peer.Log().size();
    LoginSetup s = Setup(peer);
    s.cipher = "";
    s.answers = {"no"};
    const LoginResult r = Login(s);
    EXPECT_EQ(r.error, "") << c.stored;
    EXPECT_EQ(r.prompts.size(), 0u) << c.stored;
    ASSERT_TRUE(peer.WaitForLog("Accepted password"));
    EXPECT_NE(peer.Log().find(std::string("kex: host key algorithm: ") + c.agreed, logged), std::string::npos)
        << c.stored;
  }
}

// Issue 13, fault 4: a key stored for a name was trusted on every port of
// it. A line without a port (as written before) now means port 22.
TEST_F(SshLogin, KeyStoredForTheBareNameIsNotTrustedOnAnotherPort) {
  TSshdPeer peer;
  const std::string file = dir + "/known_hosts2";
  const std::string name = "[127.0.0.1]:" + std::to_string(peer.Port());
  const std::string bare = "127.0.0.1 " + peer.HostKeyPublic("rsa");
  std::ofstream(file) << bare;
  LoginSetup s = Setup(peer);
  s.answers = {"no"};
  LoginResult r = Login(s);
  EXPECT_EQ(r.error, AsRaised("The host key was not accepted; the connection is abandoned."));
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_NE(r.prompts[0].find("The host " + name + " is not known yet."), std::string::npos) << r.prompts[0];

  s.answers = {"yes"};
  EXPECT_EQ(Login(s).error, "");
  r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 0u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind(bare, 0), 0u);
  EXPECT_NE(text.str().find("\n" + name + " ssh-rsa "), std::string::npos) << text.str();
}

// Also against the stock server: strict sequence numbers across the new
// exchange, the authenticated and encrypt-then-MAC framings, and traffic
// compressed once the login succeeded.
TEST_F(SshLogin, KeyReExchangeStartedByTheServer) {
  struct Case {
    TSshdSetup setup;
    const char* option;
    const char* cipher;
    int compression;
  } cases[] = {{TSshdSetup::kLegacy, "RekeyLimit=4K", "aes256-cbc", 0},
               {TSshdSetup::kStock, "Ciphers=chacha20-poly1305@openssh.com", "aes256-cbc", 6},
               {TSshdSetup::kStock, "MACs=hmac-sha2-512-etm@openssh.com", "aes256-ctr", 6},
               {TSshdSetup::kStock, "Ciphers=aes256-gcm@openssh.com", "aes256-cbc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TSshdPeer peer({"RekeyLimit=4K", c.option}, c.setup);
    THostConfig host;
    host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.Port()));
    host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
    host.SetOption("SSH_CIPHER", c.cipher);
    host.SetOption("SSH_COMPRESSION", std::to_string(c.compression));
    TSSHConnection connection(&host, 0, 2, 1);
    TScriptedReader yes;
    yes.answers = {"yes"};
    connection.promptReader = &yes;
    connection.Context().knownHostsDirectory = MakeTempDir("talvine-rekey");
    connection.Connect();
    connection.LoginSsh2();
    SshContext& context = connection.Context();
    const SshSecureBytes sessionId = context.kex->sessionId;
    SshPacketLayer& layer = *context.packet;
    // Enough data for the server to want new keys, also once compressed.
    std::string noise(1024, '\0');
    uint32_t seed = 12345;
    for (int i = 0; i < 8; ++i) {
      for (char& ch : noise) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      layer.BeginPacket(2);
      layer.Outgoing().PutString(noise);
      layer.SendPacket();
      layer.FlushOutput();
    }
    connection.sessionStarted = true;
    connection.SendKeepAlive();  // an ignore message the server passes over
    {
      layer.BeginPacket(80);  // GLOBAL_REQUEST with a reply wanted
      layer.Outgoing().PutString("no-such-request@talvine");
      layer.Outgoing().PutByte(1);
      layer.SendPacket();
      layer.FlushOutput();
    }
    // The server may also send its own global requests (its host keys).
    int type = layer.ReadPacket();
    bool reExchanged = false;
    while (type == kSsh2MsgKexinit || type == 80) {
      reExchanged = reExchanged || type == kSsh2MsgKexinit;
      type = layer.ReadPacket();
    }
    EXPECT_TRUE(reExchanged);
    EXPECT_EQ(type, 82);  // REQUEST_FAILURE, under the new keys
    EXPECT_EQ(context.kex->sessionId, sessionId);
    EXPECT_EQ(layer.kexDone.load(), 1);
    connection.Close();
    RemoveTree(connection.Context().knownHostsDirectory);
  }
}

// OpenSSH offers only the delayed "zlib@openssh.com", which follows "zlib".
TEST_F(SshLogin, CompressionAgainstOpenSshIsTheDelayedZlib) {
  TSshdPeer peer({"LogLevel=DEBUG1"});
  LoginSetup s = Setup(peer);
  s.compression = 6;
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_NE(peer.Log().find("compression: zlib@openssh.com"), std::string::npos);
}

TEST_F(SshLogin, ZlibAgainstParamiko) {
  TParamikoPeer peer;
  for (int level : {0, 6}) {
    LoginSetup s;
    s.port = peer.Port();
    s.knownHostsDir = dir;
    s.compression = level;
    // paramiko accepts only the version 2.0 in the identification line.
    s.versionString = "SSH-2.0-Talvine-3.43";
    const LoginResult r = Login(s);
    EXPECT_EQ(r.error, "") << level << "\n" << peer.Log();
  }
  EXPECT_TRUE(peer.WaitForLog("Accepted password for " + std::string(kSshTestUser)));
}

}  // namespace
}  // namespace talvine::test
