// The forwarding log screen in the interactive program: a configured
// section listens from start-up, a client's lines show on the Alt+F screen
// as they happen, and Esc closes the screen again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

TEST(ForwardEndToEnd, AltFShowsTheLogAndEscClosesIt) {
  TSshdPeer sshd({}, TSshdSetup::kStock);
  TTmuxPane pane("talvine-forward-e2e");
  const std::string home = MakeTempDir("talvine-forward-e2e");
  talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  {
    // A forward logs in without asking: the host key must be known.
    std::ofstream known(home + "/known_hosts2");
    for (const char* type : {"rsa", "ed25519", "ecdsa256", "ecdsa384", "ecdsa521"})
      known << "[127.0.0.1]:" << sshd.Port() << " " << sshd.HostKeyPublic(type);
  }
  // The forward leads to the sshd's own port: its greeting comes back.
  const int port = FreePort();
  const std::string config = home + "/test.ini";
  std::ofstream(config) << "DEFINE_PORT_FORWARDING tunnel {\nADDRESS = ssh2:127.0.0.1:" << sshd.Port()
                        << "\nUSER = " << kSshTestUser << "\nSSH_AUTH = pwd:" << kSshTestPassword
                        << "\nFORWARD_PORT = " << port << "\nFORWARD_ADDRESS = 127.0.0.1:" << sshd.Port() << "\n}\n";
  pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + TALVINE_BINARY_DIR +
                 "/src/app/talvine -nologo -cfg=" + config + "; echo exit=$?; sleep 600",
             120, 30);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();

  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitFor("tunnel: Starting TCP forwarding server on port " + std::to_string(port) +
                           ". Interface(s): 127.0.0.1"))
      << pane.Capture();
  const std::string greeting =
      talvine::e2e::Run("socat -T 60 -t 60 TCP:127.0.0.1:" + std::to_string(port) + " - </dev/null | head -c 8");
  EXPECT_EQ(greeting, "SSH-2.0-");
  // The screen follows the log by itself, once a second.
  ASSERT_TRUE(pane.WaitFor("tunnel: Connection to 127.0.0.1 closed")) << pane.Capture();
  const std::string screen = pane.Capture();
  const size_t accepted = screen.find("tunnel: Accepted connection on 127.0.0.1 port " + std::to_string(port));
  const size_t logged = screen.find("tunnel: Logged in 127.0.0.1 port " + std::to_string(sshd.Port()));
  const size_t forwarding = screen.find("tunnel: Forwarding connection from 127.0.0.1");
  const size_t closed = screen.find("tunnel: Connection to 127.0.0.1 closed");
  EXPECT_TRUE(accepted < logged && logged < forwarding && forwarding < closed) << screen;

  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForGone("tunnel: Starting")) << pane.Capture();
  // Alt+F opens it again, and Alt+F closes it too.
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitFor("tunnel: Starting")) << pane.Capture();
  pane.Keys("M-f");
  ASSERT_TRUE(pane.WaitForGone("tunnel: Starting")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  RemoveTree(home);
}

}  // namespace
