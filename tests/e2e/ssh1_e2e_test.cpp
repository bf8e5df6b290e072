// The program over SSH1 as a person uses it, against the SSH1 test server:
// an interactive session opened at the connect prompt, and a section that
// logs in with an RSA key; the copy command both ways; a forwarding
// section that relays a stream.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../peers/ssh1_peer.h"
#include "../peers/ssh_peers.h"
#include "../transport/loopback_peer.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

// Each test gets its own SSH1 test server and tmux pane. The program home is made fresh with
// termcap.ini copied from the source tree and is removed afterwards.
class Ssh1EndToEnd : public ::testing::Test {
 protected:
  Ssh1EndToEnd() : peer(TSsh1PeerOptions{}), pane("talvine-ssh1-e2e") {
    home = MakeTempDir("talvine-ssh1-e2e-home");
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  }
  ~Ssh1EndToEnd() override { RemoveTree(home); }

  // The program runs in directory, or in home when that is empty, with TALVINE_HOME set to home.
  // After it ends, the shell prints exit=<status> and sleeps, so the pane keeps its last screen
  // for WaitFor.
  void Start(const std::string& args, const std::string& directory = "") {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("cd " + Quote(directory.empty() ? home : directory) + " && TALVINE_HOME=" + Quote(home) + " " +
                   talvine + " " + args + "; echo exit=$?; sleep 600",
               100, 30);
  }
  // Alt+A and the connect prompt's answer.
  void ConnectTo(const std::string& target) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(target);
  }
  // Leaves the remote shell and waits for the program's main screen.
  void ExitShell() {
    pane.Line("exit");
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  // Inside the fixture this member hides talvine::test's RunCommand. It types the command in the
  // pane and asserts that the expected text appears.
  void RunCommand(const std::string& command, const std::string& expected) {
    pane.Line(command);
    ASSERT_TRUE(pane.WaitFor(expected)) << pane.Capture();
  }

  TSsh1Peer peer;
  TTmuxPane pane;
  std::string home;
};

TEST_F(Ssh1EndToEnd, PromptedSessionAndRsaKeySection) {
  // One key is encrypted with a pass-phrase and the other has an empty one. Both public lines are
  // authorized, so each section below can log in with its key.
  const TSsh1UserKey key = peer.MakeUserKey("id_ssh1", "e2e pass-phrase");
  const TSsh1UserKey plain = peer.MakeUserKey("id_ssh1_plain", "");
  peer.Authorize(key.publicLine);
  peer.Authorize(plain.publicLine);
  const std::string config = home + "/test.ini";
  std::ofstream(config) << "DEFINE_HOST keyhost {\nADDRESS = ssh1:" << kSshTestUser << "@127.0.0.1:" << peer.Port()
                        << "\nSSH_AUTH = rsa:" << key.path << "\n}\n"
                        << "DEFINE_HOST plainkeyhost {\nADDRESS = ssh1:" << kSshTestUser << "@127.0.0.1:"
                        << peer.Port() << "\nSSH_AUTH = rsa:" << plain.path << "\n}\n";

  Start("-nologo -cfg=" + config);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  // No section names this address, so the program asks for the user name, then the password, then
  // whether to accept the new host key.
  ConnectTo("ssh1:127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane.WaitFor("User name for")) << pane.Capture();
  pane.Line(kSshTestUser);
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("ssh1-test$")) << pane.Capture();
  RunCommand("echo remote-$((6*7))", "remote-42");
  EXPECT_EQ(pane.Capture().find(kSshTestPassword), std::string::npos) << "the password is not shown";
  ExitShell();
  // This waits until the server has logged the session's end before the next connection is opened.
  EXPECT_TRUE(peer.WaitForLog("exit confirmed"));

  // The section logs in with its key; the host key is known by now.
  ConnectTo("keyhost");
  // keyhost's key is encrypted, so the pass-phrase is asked for. No yes/no question follows,
  // because the first session stored the host key in this home.
  ASSERT_TRUE(pane.WaitFor("Pass-phrase for the RSA key")) << pane.Capture();
  pane.Line("e2e pass-phrase");
  RunCommand("echo keyed-$((5*5))", "keyed-25");
  EXPECT_EQ(pane.Capture().find("yes/no"), std::string::npos) << pane.Capture();
  ExitShell();

  // A key without a pass-phrase logs in without a question.
  ConnectTo("plainkeyhost");
  RunCommand("echo plain-$((4*4))", "plain-16");
  EXPECT_EQ(pane.Capture().find("Pass-phrase"), std::string::npos) << pane.Capture();
  ExitShell();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

TEST_F(Ssh1EndToEnd, CopyCommandBothWays) {
  const std::string work = MakeTempDir("talvine-ssh1-e2e-work");
  const std::string remote = MakeTempDir("talvine-ssh1-e2e-remote");
  std::string content;
  // Each byte is (i*7919)%251, a value from 0 to 250; for example, i=1 gives 138. The content
  // varies byte by byte, so a shifted or truncated copy cannot compare equal.
  for (int i = 0; content.size() < 200000; i++) content += static_cast<char>((i * 7919) % 251);
  std::ofstream(remote + "/down.bin", std::ios::binary) << content;
  // The upload source is the same content plus "up", so a copy that sent down.bin's bytes back
  // would fail the check.
  std::ofstream(work + "/up.bin", std::ios::binary) << content + "up";
  // The prefix ends in a space so that source and destination can be appended directly.
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine -scp -P " +
                              std::to_string(peer.Port()) + " ";
  const std::string at = std::string(kSshTestUser) + "@127.0.0.1:";

  // A host without a section is reached by the version its server names.
  pane.Start("cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + Quote(at + remote + "/down.bin") +
                 " .; echo exit=$?; sleep 600",
             100, 30);
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("exit=")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("exit=0"), std::string::npos) << pane.Capture();
  const std::string down = ReadText(work + "/down.bin");
  // EXPECT_TRUE with the sizes is used instead of EXPECT_EQ, so a failure prints two sizes rather
  // than 200000 bytes.
  EXPECT_TRUE(down == content) << down.size() << " bytes of " << content.size();

  // The host key is known by now.
  TTmuxPane upload("talvine-ssh1-e2e-up");
  // A second pane is needed because the first one still sleeps. It shares the same home, so the
  // stored host key means only the password is asked for.
  upload.Start("cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + "up.bin " +
                   Quote(at + remote) + "; echo exit=$?; sleep 600",
               100, 30);
  ASSERT_TRUE(upload.WaitFor("'s password:")) << upload.Capture();
  upload.Line(kSshTestPassword);
  ASSERT_TRUE(upload.WaitFor("exit=")) << upload.Capture();
  EXPECT_NE(upload.Capture().find("exit=0"), std::string::npos) << upload.Capture();
  const std::string up = ReadText(remote + "/up.bin");
  EXPECT_TRUE(up == content + "up") << up.size() << " bytes of " << content.size() + 2;
  RemoveTree(work);
  RemoveTree(remote);
}

TEST_F(Ssh1EndToEnd, ForwardingSectionRelaysAStream) {
  // The echo server sends back each chunk it receives until the client closes the connection or
  // recv fails.
  TLoopbackPeer echo([](int socket) {
    char buffer[4096];
    for (ssize_t n; (n = recv(socket, buffer, sizeof buffer, 0)) > 0;) WriteAll(socket, std::string(buffer, n));
  });
  // A forward logs in without asking: the host key must be known.
  std::ofstream(home + "/known_hosts") << peer.KnownHostsLine("[127.0.0.1]:" + std::to_string(peer.Port())) << "\n";
  // The forwarding listens on this free local port and relays to the echo server through the SSH1
  // server.
  const int port = FreePort();
  const std::string config = home + "/test.ini";
  // The password sits in the section itself, so the forward logs in without any prompt.
  std::ofstream(config) << "DEFINE_PORT_FORWARDING tunnel {\nPROTOCOL = ssh\nADDRESS = 127.0.0.1:" << peer.Port()
                        << "\nUSER = " << kSshTestUser << "\nSSH_AUTH = pwd:" << kSshTestPassword
                        << "\nFORWARD_PORT = " << port << "\nFORWARD_ADDRESS = 127.0.0.1:" << echo.Port() << "\n}\n";
  Start("-nologo -cfg=" + config);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  // Alt+F starts the forwardings. The client connects only after the listening message appears, so
  // it does not race the listener.
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitFor("tunnel: Starting TCP forwarding server on port " + std::to_string(port)))
      << pane.Capture();
  // The stream stays open until the echo is back: an SSH1 channel has no
  // half-close, so an early end of the client's side would end it.
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  // The receive timeout keeps ReadExactly from waiting for ever if the echo never comes back.
  const timeval limit{kWaitSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteAll(client, "through-ssh1\n");
  // 13 is the length of "through-ssh1\n": twelve characters plus the newline.
  EXPECT_EQ(ReadExactly(client, 13), "through-ssh1\n");
  close(client);
  ASSERT_TRUE(pane.WaitFor("tunnel: Forwarding connection from 127.0.0.1")) << pane.Capture();
  // The first Escape stops the forwarding, which makes its Starting line disappear. The second
  // Escape ends the program with status 0.
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone("tunnel: Starting")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

}  // namespace
