// Talvine for a user who already has OpenSSH set up: a home made by the
// first run, keys in ~/.ssh, known_hosts written (hashed) by OpenSSH's own
// ssh, and an ~/.ssh/config with a jump host. HOME is a private directory:
// nothing reads or writes the real user's ~/.ssh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class OpenSshUser : public ::testing::Test {
 protected:
  void SetUp() override {
    user_home = MakeTempDir("talvine-openssh-user");
    ssh_dir = user_home + "/.ssh";
    ASSERT_EQ(mkdir(ssh_dir.c_str(), 0700), 0);
    MakeKey("id_ed25519");
    pane = std::make_unique<TTmuxPane>("talvine-openssh-e2e");
  }
  void TearDown() override {
    pane.reset();
    if (agent_pid > 0) kill(agent_pid, SIGTERM);
    RemoveTree(user_home);
    if (!program_home.empty()) RemoveTree(program_home);
  }

  void MakeKey(const std::string& name, const std::string& type = "ed25519", const std::string& phrase = "") {
    ASSERT_EQ(RunCommand("ssh-keygen -q -t " + type + " -N " + Quote(phrase) + " -C " + name + " -f " + ssh_dir + "/" +
                         name),
              0);
  }
  // An ssh-agent of the test's own holding `key`; its socket.
  std::string StartAgent(const std::string& key) {
    const std::string socket = user_home + "/agent.sock";
    const std::string started = CommandOutput("ssh-agent -s -a " + Quote(socket));
    const size_t at = started.find("SSH_AGENT_PID=");
    if (at != std::string::npos) agent_pid = std::atoi(started.c_str() + at + 14);
    EXPECT_GT(agent_pid, 0) << started;
    EXPECT_EQ(RunCommand("SSH_AUTH_SOCK=" + Quote(socket) + " ssh-add -q " + Quote(ssh_dir + "/" + key) + " 2>/dev/null"),
              0);
    return socket;
  }
  std::string PublicLine(const std::string& name) { return ReadText(ssh_dir + "/" + name + ".pub"); }

  // OpenSSH's ssh logs in once with HashKnownHosts, writing the host's key
  // into the private known_hosts; no file of the real user is read.
  void LetOpenSshMeet(const TSshdPeer& peer, const std::string& key) {
    const std::string command =
        "HOME=" + Quote(user_home) + " ssh -F /dev/null -o BatchMode=yes -o HashKnownHosts=yes" +
        " -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" + Quote(ssh_dir + "/known_hosts") +
        " -o GlobalKnownHostsFile=/dev/null -o UpdateHostKeys=no -o IdentityAgent=none -o IdentitiesOnly=yes -i " +
        Quote(ssh_dir + "/" + key) + " -p " + std::to_string(peer.Port()) + " " + kSshTestUser +
        "@127.0.0.1 true </dev/null 2>&1";
    ASSERT_EQ(RunCommand(command), 0) << CommandOutput(command);
    const std::string known = ReadText(ssh_dir + "/known_hosts");
    ASSERT_EQ(known.rfind("|1|", 0), 0u) << known;  // hashed
    ASSERT_EQ(known.find("127.0.0.1"), std::string::npos) << known;
  }

  // Talvine in the pane with a fresh program home (its first run), the
  // private HOME and no agent; `arguments` after the program's name.
  void StartTalvine(const std::string& arguments = "", const std::string& agentSocket = "") {
    program_home = MakeTempDir("talvine-openssh-program");
    RemoveTree(program_home);  // the first run makes it
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane->Start("cd " + Quote(user_home) + " && env -u SSH_AUTH_SOCK " +
                    (agentSocket.empty() ? std::string() : "SSH_AUTH_SOCK=" + Quote(agentSocket) + " ") +
                    "LC_ALL=C.UTF-8 HOME=" + Quote(user_home) +
                    " TALVINE_HOME=" + Quote(program_home) + " " + talvine + " -nologo " + arguments +
                    "; echo exit=$?; sleep 600",
                100, 30);
  }
  void ConnectAtThePrompt(const std::string& address) {
    ASSERT_TRUE(pane->WaitFor("Press Esc to quit, or Alt+A")) << pane->Capture();
    pane->Keys("M-a");
    ASSERT_TRUE(pane->WaitFor("Connect to:")) << pane->Capture();
    pane->Line(address);
  }
  // Whether the peer's log shows `text` after its first `from` bytes (what
  // came before was OpenSSH's own login).
  static bool LoggedAfter(const TSshdPeer& peer, size_t from, const std::string& text) {
    return WaitFor([&] { return peer.Log().find(text, from) != std::string::npos; });
  }
  // The shell answers: the login went through.
  void ExpectShell() {
    pane->Line("echo shell-$((6*7))");
    ASSERT_TRUE(pane->WaitFor("shell-42")) << pane->Capture();
  }

  std::string user_home, ssh_dir, program_home;
  std::unique_ptr<TTmuxPane> pane;
  pid_t agent_pid = -1;
};

TEST_F(OpenSshUser, UserAtHostLogsInWithTheEd25519KeyAndNoQuestion) {
  TSshdPeer peer({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  peer.Authorize(PublicLine("id_ed25519"));
  LetOpenSshMeet(peer, "id_ed25519");
  const size_t before = peer.Log().size();
  StartTalvine();
  ConnectAtThePrompt(std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
  ExpectShell();
  const std::string screen = pane->Capture();
  EXPECT_EQ(screen.find("(yes/no)?"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("assword"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("pass-phrase"), std::string::npos) << screen;
  ASSERT_TRUE(LoggedAfter(peer, before, "Accepted publickey for talvinetest")) << peer.Log();
  EXPECT_NE(peer.Log().find("ED25519 SHA256:", before), std::string::npos) << peer.Log();
  // SSH2 by default: the first run wrote it, and what was trusted from
  // OpenSSH's file was not copied into ours.
  const std::string config = ReadText(program_home + "/Talvine.ini");
  EXPECT_NE(config.find("\nPROTOCOL = ssh2\n"), std::string::npos);
  EXPECT_NE(config.find("\nSSH_AUTH = auto\n"), std::string::npos);
  EXPECT_EQ(ReadText(program_home + "/known_hosts2"), "");
}

TEST_F(OpenSshUser, TheAgentsKeysComeFirst) {
  TSshdPeer peer({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  MakeKey("agent_key");  // not one of the usual names: only the agent offers it
  peer.Authorize(PublicLine("agent_key"));
  LetOpenSshMeet(peer, "agent_key");
  const std::string socket = StartAgent("agent_key");
  const size_t before = peer.Log().size();
  StartTalvine("", socket);
  ConnectAtThePrompt(std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
  ExpectShell();
  EXPECT_EQ(pane->Capture().find("assword"), std::string::npos) << pane->Capture();
  ASSERT_TRUE(LoggedAfter(peer, before, "Accepted publickey for talvinetest")) << peer.Log();
}

// As ssh: a key is offered by its public half first; only the key the
// server takes costs a pass-phrase.
TEST_F(OpenSshUser, APassPhraseIsAskedOnlyForAKeyTheServerTakes) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  MakeKey("id_ecdsa", "ecdsa", "ecdsa phrase");  // refused by the server
  MakeKey("id_rsa", "rsa", "rsa phrase");
  peer.Authorize(PublicLine("id_rsa"));
  ASSERT_EQ(RunCommand("ssh-keygen -q -p -P 'rsa phrase' -N '' -f " + Quote(ssh_dir + "/id_rsa")), 0);
  LetOpenSshMeet(peer, "id_rsa");
  ASSERT_EQ(RunCommand("ssh-keygen -q -p -P '' -N 'rsa phrase' -f " + Quote(ssh_dir + "/id_rsa")), 0);
  StartTalvine();
  ConnectAtThePrompt(std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane->WaitFor("Pass-phrase for the key " + ssh_dir + "/id_rsa")) << pane->Capture();
  pane->Line("rsa phrase");
  ExpectShell();
  const std::string screen = pane->Capture();
  EXPECT_EQ(screen.find("id_ecdsa"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("id_ed25519"), std::string::npos) << screen;
}

TEST_F(OpenSshUser, AnotherKeyInOpenSshsFileIsAChangedKey) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  peer.Authorize(PublicLine("id_ed25519"));
  LetOpenSshMeet(peer, "id_ed25519");
  // The hashed name as ssh wrote it, with a key the server does not have.
  MakeKey("stranger");
  const std::string known = ReadText(ssh_dir + "/known_hosts");
  const std::string stranger = PublicLine("stranger");
  std::ofstream(ssh_dir + "/known_hosts")
      << known.substr(0, known.find(' ')) << " " << stranger.substr(0, stranger.rfind(' ')) << "\n";
  StartTalvine();
  const std::string name = "[127.0.0.1]:" + std::to_string(peer.Port());
  ConnectAtThePrompt(std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane->WaitFor("WARNING: the host key of " + name + " has changed")) << pane->Capture();
  ASSERT_TRUE(pane->WaitFor("(yes/no)?")) << pane->Capture();
  pane->Line("no");
  ASSERT_TRUE(pane->WaitFor("The host key was not accepted")) << pane->Capture();
}

TEST_F(OpenSshUser, ARevokedHostKeyIsRefused) {
  TSshdPeer peer({}, TSshdSetup::kStock);
  peer.Authorize(PublicLine("id_ed25519"));
  LetOpenSshMeet(peer, "id_ed25519");
  std::ofstream(ssh_dir + "/known_hosts", std::ios::app) << "@revoked * " << peer.HostKeyPublic("ed25519");
  const size_t before = peer.Log().size();
  StartTalvine();
  ConnectAtThePrompt(std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane->WaitFor("is revoked")) << pane->Capture();
  const std::string screen = pane->Capture();
  EXPECT_EQ(screen.find("(yes/no)?"), std::string::npos) << screen;
  EXPECT_EQ(peer.Log().find("Accepted", before), std::string::npos) << peer.Log() << screen;
}

TEST_F(OpenSshUser, ANameFromSshConfigGoesThroughItsJumpHost) {
  TSshdPeer jump({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  TSshdPeer target({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  MakeKey("work_key");
  jump.Authorize(PublicLine("id_ed25519"));
  target.Authorize(PublicLine("work_key"));  // only the file the config names opens the target
  LetOpenSshMeet(jump, "id_ed25519");
  const std::string jumpKnown = ReadText(ssh_dir + "/known_hosts");
  LetOpenSshMeet(target, "work_key");
  std::ofstream(ssh_dir + "/known_hosts", std::ios::app) << jumpKnown;
  const size_t jumpBefore = jump.Log().size(), targetBefore = target.Log().size();
  std::ofstream(ssh_dir + "/config") << "Host myhost\n"
                                     << "    HostName 127.0.0.1\n"
                                     << "    User " << kSshTestUser << "\n"
                                     << "    Port " << target.Port() << "\n"
                                     << "    IdentityFile ~/.ssh/work_key\n"
                                     << "    ProxyJump " << kSshTestUser << "@127.0.0.1:" << jump.Port() << "\n"
                                     << "Include ~/.ssh/config.d/*\n";
  StartTalvine("myhost");
  ExpectShell();
  const std::string screen = pane->Capture();
  EXPECT_EQ(screen.find("(yes/no)?"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("assword"), std::string::npos) << screen;
  // The jump host opened the channel to the target, and the target let in
  // the login that came through it.
  ASSERT_TRUE(LoggedAfter(jump, jumpBefore, "Accepted publickey for talvinetest")) << jump.Log();
  ASSERT_TRUE(LoggedAfter(jump, jumpBefore, "target 127.0.0.1 port " + std::to_string(target.Port()))) << jump.Log();
  ASSERT_TRUE(LoggedAfter(target, targetBefore, "Accepted publickey for talvinetest")) << target.Log();
  const std::string listed = CommandOutput("ssh-keygen -l -f " + Quote(ssh_dir + "/work_key.pub"));
  const std::string fingerprint = listed.substr(listed.find("SHA256:"), 50);
  EXPECT_NE(target.Log().find(fingerprint, targetBefore), std::string::npos) << fingerprint << "\n" << target.Log();
}

}  // namespace
