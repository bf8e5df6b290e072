// The interactive program against OpenSSH's sshd in its stock
// configuration: a password login from the connect prompt gives a working
// remote shell, and the server's log shows the strongest algorithms agreed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

TEST(Ssh2ModernEndToEnd, PasswordLoginToAStockServerGivesAShell) {
  TSshdPeer peer({"LogLevel=DEBUG1"}, TSshdSetup::kStock);
  TTmuxPane pane("talvine-modern-e2e");
  // A first run under a UTF-8 locale names xterm for the hosts.
  const std::string home = talvine::e2e::StartTalvine(pane, "talvine-modern-e2e", 100, 30, "LC_ALL=C.UTF-8 ");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("ssh2:127.0.0.1:" + std::to_string(peer.Port()));
  const std::pair<const char*, const char*> questions[] = {
      {"User name for", kSshTestUser}, {"(yes/no)?", "yes"}, {"'s password:", kSshTestPassword}};
  for (const auto& [question, answer] : questions) {
    ASSERT_TRUE(pane.WaitFor(question)) << pane.Capture();
    pane.Line(answer);
  }
  pane.Line("echo stock-$((6*7)) $TERM");
  ASSERT_TRUE(pane.WaitFor("stock-42 xterm")) << pane.Capture() << "\n" << peer.Log();
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();

  const std::string log = peer.Log();
  // The post-quantum hybrid that Debian's sshd offers first.
  EXPECT_NE(log.find("kex: algorithm: sntrup761x25519-sha512 ["), std::string::npos) << log;
  EXPECT_NE(log.find("kex: host key algorithm: ssh-ed25519"), std::string::npos) << log;
  EXPECT_NE(log.find("kex: server->client cipher: chacha20-poly1305@openssh.com"), std::string::npos) << log;
  EXPECT_NE(log.find("resetting read seqnr"), std::string::npos) << log;  // strict key exchange
  talvine::e2e::Run("rm -rf " + Quote(home));
}

// The server's login banner (legal notices) comes before the password
// prompt, its control characters shown escaped instead of acting.
TEST(Ssh2ModernEndToEnd, TheBannerIsShownEscapedBeforeThePasswordPrompt) {
  const std::string files = MakeTempDir("talvine-banner");
  chmod(files.c_str(), 0755);
  std::ofstream(files + "/banner") << "Authorised use only.\r\nTitle \x1b]0;pwned\x07 clear \x1b[2J end\n";
  TSshdPeer peer({"Banner=" + files + "/banner"}, TSshdSetup::kStock);
  TTmuxPane pane("talvine-banner-e2e");
  const std::string home = talvine::e2e::StartTalvine(pane, "talvine-banner-e2e", 100, 30, "LC_ALL=C.UTF-8 ");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line(std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  const std::string screen = pane.Capture();
  const size_t notice = screen.find("Authorised use only.");
  EXPECT_NE(notice, std::string::npos) << screen;
  EXPECT_LT(notice, screen.find("'s password:")) << screen;
  EXPECT_NE(screen.find("Title \\033]0;pwned\\007 clear \\033[2J end"), std::string::npos) << screen;
  pane.Line(kSshTestPassword);
  pane.Line("echo banner-$((6*7))");
  ASSERT_TRUE(pane.WaitFor("banner-42")) << pane.Capture();
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home) + " " + Quote(files));
}

// A shell that ends before it says anything leaves the reason on the
// screen until Enter instead of vanishing.
TEST(Ssh2ModernEndToEnd, ASessionEndingSilentlyShowsWhyUntilEnter) {
  TSshdPeer peer({"ForceCommand=exit 3", "PrintLastLog=no", "PrintMotd=no"}, TSshdSetup::kStock);
  TTmuxPane pane("talvine-silent-e2e");
  const std::string home = talvine::e2e::StartTalvine(pane, "talvine-silent-e2e", 100, 30, "LC_ALL=C.UTF-8 ");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line(std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("before it showed anything (exit status 3)")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
