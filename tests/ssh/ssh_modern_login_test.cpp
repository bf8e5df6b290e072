// Logins against OpenSSH's sshd in its stock configuration: every modern
// key exchange, host key type, cipher and MAC forced in turn on the
// server's side, the strongest of each list agreed on when the server also
// offers the classic names, delayed compression, the strict key exchange,
// the classic choice that a legacy-configured server still gets, the group
// exchange against paramiko, and ssh-audit's verdict on the names the
// proposal leads with.
#include <sstream>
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
    return LoginToStock(option.empty() ? std::vector<std::string>{} : std::vector<std::string>{option}, compression);
  }
  std::string LoginToStock(const std::vector<std::string>& forced, int compression = 0) {
    std::vector<std::string> options = {"LogLevel=DEBUG1"};
    options.insert(options.end(), forced.begin(), forced.end());
    const std::string option = forced.empty() ? std::string() : forced.front();
    TSshdPeer peer(options, TSshdSetup::kStock);
    LoginSetup s;
    s.port = peer.Port();
    s.knownHostsDir = dir;
    s.cipher = "";  // the program's own proposal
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

TEST_F(SshModernLogin, StockServerAgreesOnTheStrongest) {
  const std::string log = LoginToStock("");
  EXPECT_TRUE(Has(log, "kex: algorithm: sntrup761x25519-sha512 [")) << log;
  EXPECT_TRUE(Has(log, "kex: host key algorithm: ssh-ed25519")) << log;
  EXPECT_TRUE(Has(log, "kex: client->server cipher: chacha20-poly1305@openssh.com MAC: <implicit> compression: none"))
      << log;
  EXPECT_TRUE(Has(log, "kex: server->client cipher: chacha20-poly1305@openssh.com MAC: <implicit> compression: none"))
      << log;
}

// A server with the classic names switched on beside its own, as many are:
// in each list it agrees on the strongest name both sides have, never on a
// classic one.
TEST_F(SshModernLogin, ServerOfferingClassicAndModernNamesGetsTheStrongest) {
  const std::string kex = "KexAlgorithms=+diffie-hellman-group1-sha1,diffie-hellman-group14-sha1";
  const std::string ciphers = "Ciphers=+aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc";
  const std::string macs = "MACs=+hmac-md5,hmac-md5-96,hmac-sha1-96";
  const std::string hostKeys = "HostKeyAlgorithms=+ssh-rsa,ssh-dss";
  const std::string noAead = "Ciphers=aes256-ctr,aes128-ctr,aes128-cbc,3des-cbc";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> agreed;
  } cases[] = {
      {{kex, ciphers, macs, hostKeys},
       {"kex: algorithm: sntrup761x25519-sha512 [", "kex: host key algorithm: ssh-ed25519",
        "client->server cipher: chacha20-poly1305@openssh.com MAC: <implicit>"}},
      {{kex, noAead, macs, hostKeys}, {"client->server cipher: aes128-ctr MAC: hmac-sha2-256-etm@openssh.com"}},
      {{"KexAlgorithms=diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
        "ecdh-sha2-nistp521,ecdh-sha2-nistp256",
        "HostKeyAlgorithms=ssh-dss,ssh-rsa,rsa-sha2-256,rsa-sha2-512", ciphers, macs},
       {"kex: algorithm: ecdh-sha2-nistp256", "kex: host key algorithm: rsa-sha2-512"}},
      {{"KexAlgorithms=diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
        "diffie-hellman-group16-sha512",
        noAead, "MACs=hmac-md5,hmac-sha1,hmac-sha2-512,hmac-sha2-256", hostKeys},
       {"kex: algorithm: diffie-hellman-group16-sha512", "cipher: aes128-ctr MAC: hmac-sha2-256 compression"}},
  };
  for (const Case& c : cases) {
    const std::string log = LoginToStock(c.options);
    for (const std::string& agreed : c.agreed) EXPECT_TRUE(Has(log, agreed)) << c.options[0] << "\n" << agreed;
  }
}

// The server offers only the classic names: the program's own proposal
// agrees on what it agreed on when those names came first.
TEST_F(SshModernLogin, LegacyServerStillGetsTheClassicAlgorithms) {
  TSshdPeer peer({"LogLevel=DEBUG1"});
  LoginSetup s;
  s.port = peer.Port();
  s.knownHostsDir = dir;
  s.cipher = "";
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(peer.WaitForLog("Accepted password"));
  const std::string log = peer.Log();
  EXPECT_TRUE(Has(log, "kex: algorithm: diffie-hellman-group1-sha1")) << log;
  EXPECT_TRUE(Has(log, "kex: host key algorithm: ssh-rsa")) << log;
  EXPECT_TRUE(Has(log, "kex: client->server cipher: aes128-cbc MAC: hmac-md5 compression: none")) << log;
  EXPECT_TRUE(Has(log, "kex: server->client cipher: aes128-cbc MAC: hmac-md5 compression: none")) << log;
}

TEST_F(SshModernLogin, EveryKeyExchange) {
  for (const char* kex : {"sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com", "curve25519-sha256",
                          "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
                          "ecdh-sha2-nistp521", "diffie-hellman-group-exchange-sha256",
                          "diffie-hellman-group14-sha256", "diffie-hellman-group16-sha512",
                          "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha1"}) {
    const std::string log = LoginToStock(std::string("KexAlgorithms=") + kex);
    EXPECT_TRUE(Has(log, std::string("kex: algorithm: ") + kex + " [")) << kex;
  }
}

// paramiko's group exchange takes its groups from /etc/ssh/moduli, as
// sshd's does, but is a second implementation of the messages.
TEST_F(SshModernLogin, GroupExchangeAgainstParamiko) {
  TParamikoPeer peer("diffie-hellman-group-exchange-sha256");
  LoginSetup s;
  s.port = peer.Port();
  s.knownHostsDir = dir;
  s.cipher = "";
  s.versionString = "SSH-2.0-Talvine-3.43";  // paramiko accepts only 2.0
  EXPECT_EQ(Login(s).error, "") << peer.Log();
  EXPECT_TRUE(peer.WaitForLog("Kex: diffie-hellman-group-exchange-sha256")) << peer.Log();
  EXPECT_TRUE(peer.WaitForLog("Accepted password for " + std::string(kSshTestUser))) << peer.Log();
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
    // ChaCha20-Poly1305 and AES-GCM would carry their own tags.
    const std::string log = LoginToStock({std::string("MACs=") + mac, "Ciphers=aes128-ctr"});
    EXPECT_TRUE(Has(log, std::string("MAC: ") + mac + " compression")) << mac;
  }
}

TEST_F(SshModernLogin, DelayedCompressionOnAndOff) {
  const std::string on = LoginToStock("Compression=yes", 6);
  EXPECT_TRUE(Has(on, "cipher: chacha20-poly1305@openssh.com MAC: <implicit> compression: zlib@openssh.com")) << on;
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

// One name of ssh-audit's report: its list, the name, and its line with
// the notes indented below it.
struct AuditEntry {
  std::string list, name, verdict;
};

std::vector<AuditEntry> AuditEntries(const std::string& report) {
  std::vector<AuditEntry> entries;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 6 && line[0] == '(' && line[4] == ')') {
      AuditEntry e;
      e.list = line.substr(0, 6);
      std::istringstream words(line.substr(6));
      words >> e.name;
      e.verdict = line;
      entries.push_back(e);
    } else if (!entries.empty() && line.find("`- [") != std::string::npos) {
      entries.back().verdict += "\n" + line;
    }
  }
  return entries;
}

// Its warnings, one a line.
std::vector<std::string> AuditWarnings(const std::string& verdict) {
  std::vector<std::string> warnings;
  std::istringstream lines(verdict);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("[warn] ");
    if (at != std::string::npos) warnings.push_back(line.substr(at + 7));
  }
  return warnings;
}

// ssh-audit's client audit reads the program's own KEXINIT: the name each
// list leads with is one it marks neither "fail" nor "warn". The key
// exchanges lead with the post-quantum hybrids, which Debian's ssh-audit
// (2.5) does not know yet or calls experimental: those are the only
// warnings they get, and the first classic name is clean.
TEST_F(SshModernLogin, ClientAuditFindsNoWeakNameFirst) {
  TSshAuditClientPeer audit;
  LoginSetup s;
  s.port = audit.Port();
  s.knownHostsDir = dir;
  s.cipher = "";
  EXPECT_NE(Login(s).error, "");  // the auditor hangs up after the KEXINIT
  const std::string report = audit.Report();
  ASSERT_NE(report, "") << audit.Log();
  const std::vector<AuditEntry> entries = AuditEntries(report);
  auto first = [&](const std::string& list, size_t skip) -> const AuditEntry* {
    for (const AuditEntry& e : entries)
      if (e.list == list && skip-- == 0) return &e;
    return nullptr;
  };
  const char* hybrids[] = {"mlkem768x25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"};
  for (size_t i = 0; i < 3; ++i) {
    const AuditEntry* e = first("(kex) ", i);
    ASSERT_NE(e, nullptr) << report;
    EXPECT_EQ(e->name, hybrids[i]) << report;
    EXPECT_EQ(e->verdict.find("[fail]"), std::string::npos) << e->verdict;
    for (const std::string& warning : AuditWarnings(e->verdict))
      EXPECT_TRUE(warning == "unknown algorithm" || warning == "using experimental algorithm") << e->verdict;
  }
  const struct {
    const char* list;
    size_t skip;
    const char* first;
  } lists[] = {{"(kex) ", 3, "curve25519-sha256"},
               {"(key) ", 0, "ssh-ed25519"},
               {"(enc) ", 0, "chacha20-poly1305@openssh.com"},
               {"(mac) ", 0, "hmac-sha2-256-etm@openssh.com"}};
  for (const auto& l : lists) {
    const AuditEntry* e = first(l.list, l.skip);
    ASSERT_NE(e, nullptr) << report;
    EXPECT_EQ(e->name, l.first) << report;
    EXPECT_EQ(e->verdict.find("[fail]"), std::string::npos) << e->verdict;
    EXPECT_EQ(e->verdict.find("[warn]"), std::string::npos) << e->verdict;
  }
}

}  // namespace
}  // namespace talvine::test
