// Public-key logins to OpenSSH's sshd in its stock configuration with the
// key types people use today, from OpenSSH's own key files (plain and with
// a pass-phrase) and through ssh-agent.
#include <cstdlib>
#include <optional>
#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "foundation/catalogue.h"
#include "hostile_server.h"
#include "ssh_login_support.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

class SshUserAuth : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-userauth"); }
  void TearDown() override {
    if (!agentPid.empty()) RunCommand("kill " + agentPid);
    if (savedSock) setenv("SSH_AUTH_SOCK", savedSock->c_str(), 1);
    else unsetenv("SSH_AUTH_SOCK");
    RemoveTree(dir);
  }
  // Makes a key with ssh-keygen and lets it in; the key file's path.
  std::string AuthorizedKey(TSshdPeer& peer, const std::string& name, const std::string& args,
                            const std::string& phrase) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(RunCommand("ssh-keygen -q " + args + " -N '" + phrase + "' -f " + path + " >/dev/null 2>&1"), 0);
    std::ifstream pub(path + ".pub");
    std::string line;
    std::getline(pub, line);
    peer.Authorize(line);
    return path;
  }
  LoginSetup Setup(const TSshdPeer& peer, const std::string& auth) {
    LoginSetup s;
    s.port = peer.Port();
    s.knownHostsDir = dir;
    s.cipher = "";
    s.auth = auth;
    return s;
  }
  // paramiko takes only "SSH-2.0" versions.
  LoginSetup KbdSetup(int port) {
    EXPECT_GT(port, 0);
    LoginSetup s;
    s.port = port;
    s.knownHostsDir = dir;
    s.cipher = "";
    s.versionString = "SSH-2.0-Talvine-test";
    return s;
  }
  // Starts an ssh-agent of the test's own on a socket in `dir`.
  void StartAgent() {
    const std::string socket = dir + "/agent.sock";
    ASSERT_EQ(RunCommand("ssh-agent -a " + socket + " > " + dir + "/agent.env"), 0);
    std::ifstream env(dir + "/agent.env");
    std::string text((std::istreambuf_iterator<char>(env)), {});
    const size_t at = text.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << text;
    agentPid = text.substr(at + 14, text.find(';', at) - at - 14);
    if (const char* old = std::getenv("SSH_AUTH_SOCK")) savedSock = std::string(old);
    setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  }
  std::string dir;
  std::string agentPid;
  std::optional<std::string> savedSock;
};

struct TypeCase {
  const char* auth;
  const char* args;
  const char* logged;  // sshd's name of the key type
};
const TypeCase kTypes[] = {
    {"ed25519", "-t ed25519", "ED25519"},
    {"rsa", "-t rsa -b 3072", "RSA"},
    {"ecdsa", "-t ecdsa -b 256", "ECDSA"},
    {"ecdsa", "-t ecdsa -b 521", "ECDSA"},
};

// The stock server accepts no SHA-1 RSA signature: an RSA login shows that
// rsa-sha2-512 was taken from its server-sig-algs.
TEST_F(SshUserAuth, KeyFilesPlainAndWithPassphrase) {
  TSshdPeer peer({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  int n = 0;
  for (const TypeCase& c : kTypes) {
    for (const std::string phrase : {"", "secret phrase 9"}) {
      SCOPED_TRACE(std::string(c.args) + (phrase.empty() ? " plain" : " with pass-phrase"));
      const std::string key = AuthorizedKey(peer, "key" + std::to_string(n++), c.args, phrase);
      LoginSetup s = Setup(peer, std::string(c.auth) + ":" + key);
      // A wrong pass-phrase asks again.
      s.answers = {"yes"};
      if (!phrase.empty()) s.answers.insert(s.answers.end(), {"wrong", phrase});
      const LoginResult r = Login(s);
      EXPECT_EQ(r.error, "") << peer.Log();
      EXPECT_EQ(r.prompts.size(), phrase.empty() ? 1u : 3u);
      RemoveTree(dir + "/known_hosts2");
    }
    EXPECT_TRUE(peer.WaitForLog(std::string("Accepted publickey for ") + kSshTestUser));
    EXPECT_NE(peer.Log().find(std::string(" ssh2: ") + c.logged + " SHA256:"), std::string::npos) << c.logged;
  }
  EXPECT_NE(peer.Log().find("rsa-sha2-512"), std::string::npos) << peer.Log();
}

TEST_F(SshUserAuth, ThreeWrongPassphrasesEndTheLogin) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  const std::string key = AuthorizedKey(peer, "locked", "-t ed25519", "right phrase 1");
  LoginSetup s = Setup(peer, "ed25519:" + key);
  s.answers = {"yes", "a", "b", "c", "right phrase 1"};
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, MessageText("SSH_CONNECT2_ERROR_BAD_PASSWORD"));
  EXPECT_EQ(r.prompts.size(), 4u);
}

TEST_F(SshUserAuth, AgentKeysAndFallbackBeforeThePasswordPrompt) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  StartAgent();
  // The first key in the agent is not let in: the next one is tried.
  const std::string stranger = dir + "/stranger";
  ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + stranger + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand("ssh-add " + stranger + " >/dev/null 2>&1"), 0);
  int n = 0;
  for (const TypeCase& c : kTypes) {
    const std::string key = AuthorizedKey(peer, "agent" + std::to_string(n++), c.args, "");
    ASSERT_EQ(RunCommand("ssh-add " + key + " >/dev/null 2>&1"), 0);
    LoginSetup s = Setup(peer, "agent");
    const LoginResult r = Login(s);
    EXPECT_EQ(r.error, "") << peer.Log();
    EXPECT_NE(peer.Log().find(std::string(" ssh2: ") + c.logged + " SHA256:"), std::string::npos) << c.logged;
    ASSERT_EQ(RunCommand("ssh-add -d " + key + " >/dev/null 2>&1"), 0);
    RemoveTree(dir + "/known_hosts2");
  }
  // With no password of its own the host takes the agent's key first.
  const std::string key = AuthorizedKey(peer, "fallback", "-t ed25519", "");
  ASSERT_EQ(RunCommand("ssh-add " + key + " >/dev/null 2>&1"), 0);
  LoginSetup s = Setup(peer, "pwd:");
  LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 1u);  // the new host only, no password prompt
  // An agent none of whose keys the server takes leaves the password.
  ASSERT_EQ(RunCommand("ssh-add -D >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand("ssh-add " + stranger + " >/dev/null 2>&1"), 0);
  s.answers = {kSshTestPassword};
  r = Login(s);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_EQ(r.prompts[0], std::string(kSshTestUser) + "@127.0.0.1's password: ");
  // No agent at all with SSH_AUTH = agent is a clear error.
  setenv("SSH_AUTH_SOCK", (dir + "/nothing.sock").c_str(), 1);
  s = Setup(peer, "agent");
  s.answers = {};
  r = Login(s);
  EXPECT_NE(r.error.find("Cannot talk to the agent at"), std::string::npos) << r.error;
}

// Two questions in one round, each echoed as the server asks; the server's
// texts reach the screen without their control characters.
TEST_F(SshUserAuth, KeyboardInteractiveQuestions) {
  THostileServer server({"two"}, "kbd_interactive_server.py");
  LoginSetup s = KbdSetup(server.port);
  s.auth = "pwd:";
  s.answers = {"yes", "111111", "wrong", "424242", kSshTestPassword};
  const LoginResult r = Login(s);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.prompts.size(), 5u);
  EXPECT_EQ(r.prompts[1], "Two-step login\r\nAnswer both.\r\n[2J\r\nOne-time code: ");
  EXPECT_EQ(r.prompts[2], "Password: ");
  EXPECT_EQ(r.echoes, (std::vector<bool>{true, true, false, true, false}));
}

// A configured password answers a lone "Password:" question; without
// anyone to ask, the questions fail the login instead of a made-up answer.
TEST_F(SshUserAuth, KeyboardInteractiveConfiguredPasswordAndNoOneToAsk) {
  THostileServer server({"password"}, "kbd_interactive_server.py");
  LoginSetup s = KbdSetup(server.port);
  const LoginResult r = Login(s);  // SSH_AUTH = pwd:PASSWORD
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.prompts.size(), 1u);  // the new host only

  THostileServer two({"two"}, "kbd_interactive_server.py");
  s.port = two.port;
  s.auth = "pwd:" + std::string(kSshTestPassword);
  s.answers = {"yes"};  // then nothing: the reader has no more answers
  const LoginResult r2 = Login(s);
  EXPECT_NE(r2.error, "");
}

}  // namespace
}  // namespace talvine::test
