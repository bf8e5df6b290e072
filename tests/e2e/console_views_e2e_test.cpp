// The console lock and the statistics view in the interactive program,
// with real sessions open behind them: a shell on a raw TCP port (socat)
// and, for the statistics, an SSH2 login to a stock sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

size_t Occurrences(const std::string& screen, const std::string& text) {
  size_t n = 0;
  for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
  return n;
}

class ConsoleViewsEndToEnd : public ::testing::Test {
 protected:
  ConsoleViewsEndToEnd() : pane("talvine-views-e2e") {}
  ~ConsoleViewsEndToEnd() override {
    if (!home.empty()) talvine::e2e::Run("rm -rf " + Quote(home));
  }
  void Start(const std::string& config = "") {
    home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-views-e2e", "TERM = xterm\n" + config, 100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  void Open(const std::string& address) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(address);
  }
  // Waits until `text` shows more often than `before` times.
  bool WaitForAnother(const std::string& text, size_t before) {
    return pane.WaitUntil([&](const std::string& s) { return Occurrences(s, text) > before; });
  }

  TShellHostPeer shell;
  TTmuxPane pane;
  std::string home;
};

TEST_F(ConsoleViewsEndToEnd, LockHoldsTheKeyboardUntilThePasswordComes) {
  Start();
  Open("raw:127.0.0.1:" + std::to_string(shell.Port()));
  pane.Line("echo behind-$((2*3))");
  ASSERT_TRUE(pane.WaitFor("behind-6")) << pane.Capture();

  // Two different answers lock nothing: the session comes back.
  pane.Keys("M-l");
  ASSERT_TRUE(pane.WaitFor("Password to lock the console:")) << pane.Capture();
  pane.Line("first");
  ASSERT_TRUE(pane.WaitFor("Type the password again:")) << pane.Capture();
  pane.Line("second");
  ASSERT_TRUE(pane.WaitForGone("Type the password again:")) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor("behind-6")) << pane.Capture();

  pane.Keys("M-l");
  ASSERT_TRUE(pane.WaitFor("Password to lock the console:")) << pane.Capture();
  pane.Line("lock-pw");
  ASSERT_TRUE(pane.WaitFor("Type the password again:")) << pane.Capture();
  pane.Line("lock-pw");
  ASSERT_TRUE(pane.WaitFor("The console is locked")) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor("Password to unlock:")) << pane.Capture();
  EXPECT_NE(pane.Title().find("Locked"), std::string::npos) << pane.Title();

  // Alt+F1, Alt+N and Alt+A switch nothing; Alt+K still writes the
  // configuration. A wrong password only asks again.
  pane.Keys("M-F1");
  pane.Keys("M-n");
  pane.Keys("M-a");
  pane.Keys("M-k");
  pane.Line("wrong");
  ASSERT_TRUE(WaitForAnother("Password to unlock:", 1)) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("The console is locked"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("behind-6"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("wrong"), std::string::npos) << "the typed password is not shown";
  struct stat written;
  EXPECT_EQ(stat((home + "/ta.ini").c_str(), &written), 0);

  // Esc empties the line and asks again; the password then unlocks.
  pane.Keys("l o c k");
  pane.Keys("Escape");
  ASSERT_TRUE(WaitForAnother("Password to unlock:", 2)) << pane.Capture();
  pane.Line("lock-pw");
  ASSERT_TRUE(pane.WaitForGone("The console is locked")) << pane.Capture();
  ASSERT_TRUE(pane.WaitFor("behind-6")) << pane.Capture();
  pane.Line("echo after-$((3*3))");
  EXPECT_TRUE(pane.WaitFor("after-9")) << pane.Capture();
}

TEST_F(ConsoleViewsEndToEnd, AnEmptyPasswordLocksAndEnterUnlocks) {
  Start();
  pane.Keys("M-l");
  ASSERT_TRUE(pane.WaitFor("Password to lock the console:")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Type the password again:")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Password to unlock:")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForGone("The console is locked")) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

}  // namespace
