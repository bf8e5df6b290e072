// The interactive program reaching hosts through microsocks: an SSH2 login
// behind a proxy that wants its own login, a Telnet host and a raw shell
// behind one that does not, and a wrong proxy password shown as the proxy's
// refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

std::string Section(const std::string& name, const std::string& address, int proxyPort,
                    const std::string& proxyPassword = "") {
  std::string text = "DEFINE_HOST " + name + " {\nADDRESS = " + address +
                     "\nSOCKS_ADDRESS = 127.0.0.1:" + std::to_string(proxyPort) + "\n";
  if (!proxyPassword.empty()) text += "SOCKS_USER = proxyuser\nSOCKS_PASSWORD = " + proxyPassword + "\n";
  return text + "}\n";
}

TEST(SocksEndToEnd, Ssh2TelnetAndRawThroughMicrosocks) {
  TSshdPeer sshd;
  TTelnetdPeer telnetd;
  TShellHostPeer shell;
  TMicrosocksPeer open;
  // guarded accepts only proxyuser with proxy-pw, while open wants no login. sshvia and badpw go
  // through guarded; telnetvia and rawvia go through open.
  TMicrosocksPeer guarded("proxyuser", "proxy-pw");
  TTmuxPane pane("talvine-socks-e2e");
  const std::string home = talvine::e2e::StartTalvineWithConfig(
      pane, "talvine-socks-e2e",
      "TERM = xterm\n" +
          Section("sshvia", "ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(sshd.Port()),
                  guarded.Port(), "proxy-pw") +
          Section("telnetvia", "telnet:127.0.0.1:" + std::to_string(telnetd.Port()), open.Port()) +
          Section("rawvia", "raw:127.0.0.1:" + std::to_string(shell.Port()), open.Port()) +
          Section("badpw", "raw:127.0.0.1:" + std::to_string(shell.Port()), guarded.Port(), "not-the-pw"),
      100, 30);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  // An ASSERT inside these lambdas returns only from the lambda, so a failed wait there does not
  // end the test by itself.
  const auto open_session = [&](const std::string& name) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(name);
  };
  const auto close_session = [&] {
    pane.Keys("M-x");
    ASSERT_TRUE(pane.WaitFor("(Y/N)")) << pane.Capture();
    pane.Keys("y");
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  };

  // The home is new, so the host key question comes before the password prompt.
  open_session("sshvia");
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  pane.Line("echo ssh-via-$((6*7))");
  EXPECT_TRUE(pane.WaitFor("ssh-via-42")) << pane.Capture();
  // Leaving the remote shell ends the session and brings back the main screen without the Alt+X
  // confirmation.
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();

  open_session("telnetvia");
  EXPECT_TRUE(pane.WaitFor("login:")) << pane.Capture();
  close_session();

  open_session("rawvia");
  pane.Line("echo raw-via-$((2+3))");
  EXPECT_TRUE(pane.WaitFor("raw-via-5")) << pane.Capture();
  close_session();

  // This reaches the same shell through guarded with the wrong password. The proxy's refusal is
  // shown as a message, and Enter dismisses it.
  open_session("badpw");
  EXPECT_TRUE(pane.WaitFor("SOCKS5 proxy: the login was refused")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
