// The interactive program against OpenSSH's sshd in its stock
// configuration: a password login from the connect prompt gives a working
// remote shell, and the server's log shows the strongest algorithms agreed on.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
