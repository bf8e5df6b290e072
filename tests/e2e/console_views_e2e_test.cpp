// The console lock and the statistics view in the interactive program,
// with real sessions open behind them: a shell on a raw TCP port (socat)
// and, for the statistics, an SSH2 login to a stock sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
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
  EXPECT_TRUE(TTmuxPane::Poll([&] { return pane.Title().find("Locked") != std::string::npos; })) << pane.Title();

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
  EXPECT_TRUE(TTmuxPane::Poll([&] { return stat((home + "/ta.ini").c_str(), &written) == 0; }));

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

// The kilobytes received in the row of session `number`, -1 when absent.
long ReceivedKilobytes(const std::string& screen, int number) {
  const std::regex row("(^|\\n) *" + std::to_string(number) + " .* [0-9]+:[0-9]{2}:[0-9]{2} +([0-9]+)\\n");
  std::smatch found;
  return std::regex_search(screen, found, row) ? std::stol(found[2]) : -1;
}

TEST_F(ConsoleViewsEndToEnd, StatisticsListTheSessionsAndJumpOrGoBack) {
  TSshdPeer sshd({}, TSshdSetup::kStock);
  Start("DEFINE_HOST a-very-long-raw-shell-section {\nADDRESS = raw:127.0.0.1:" + std::to_string(shell.Port()) +
        "\n}\nDEFINE_HOST sshhost {\nADDRESS = ssh2:" + kSshTestUser + "@127.0.0.1:" + std::to_string(sshd.Port()) +
        "\nSSH_AUTH = pwd:" + kSshTestPassword + "\nSSH_CIPHER = aes256-ctr\n}\n");
  Open("a-very-long-raw-shell-section");
  pane.Line("echo raw-$((4*4))");
  ASSERT_TRUE(pane.WaitFor("raw-16")) << pane.Capture();
  Open("sshhost");
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  pane.Line("echo ssh-$((5*5))");
  ASSERT_TRUE(pane.WaitFor("ssh-25")) << pane.Capture();
  // Output that goes on while the view is shown.
  pane.Line("sleep 1; seq 1 30000; echo seq-done");

  pane.Keys("M-s");
  // The whole table; a session's age is minutes on a busy machine at most.
  const std::regex age(" 0:0[0-9]:[0-5][0-9]");
  ASSERT_TRUE(pane.WaitUntil([&](const std::string& screen) {
    return screen.find("Traf.out/K") != std::string::npos &&
           screen.find("  1  a-very-long-raw-s...    raw") != std::string::npos &&
           screen.find("sshhost   ssh2") != std::string::npos && screen.find("aes256-ctr") != std::string::npos &&
           std::regex_search(screen, age);
  })) << pane.Capture();
  EXPECT_TRUE(TTmuxPane::Poll([&] { return pane.Title().find("Talvine - (3): Statistics") != std::string::npos; }))
      << pane.Title();
  // The table follows the traffic by itself (seq sends about 170 KiB).
  ASSERT_TRUE(pane.WaitUntil([](const std::string& s) { return ReceivedKilobytes(s, 2) >= 150; })) << pane.Capture();

  // Alt+1 jumps to the first session and the view closes.
  pane.Keys("M-1");
  ASSERT_TRUE(pane.WaitFor("raw-16")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForGone("Traf.out/K")) << pane.Capture();
  EXPECT_NE(pane.Title().find("Talvine - (1): a-very-long-raw-shell-section"), std::string::npos) << pane.Title();

  // Alt+S and Esc go back to where the view was opened from.
  pane.Keys("M-s");
  ASSERT_TRUE(pane.WaitFor("Traf.out/K")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("raw-16")) << pane.Capture();

  // From the connect prompt: the typed text waits for the view to close.
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Keys("half-typed");
  ASSERT_TRUE(pane.WaitFor("half-typed")) << pane.Capture();
  pane.Keys("M-s");
  ASSERT_TRUE(pane.WaitFor("Traf.out/K")) << pane.Capture();
  // A second Alt+S in the view closes it, and so does Esc.
  pane.Keys("M-s");
  ASSERT_TRUE(pane.WaitFor("Connect to: half-typed")) << pane.Capture();
  pane.Keys("x y z");
  ASSERT_TRUE(pane.WaitFor("half-typedxyz")) << pane.Capture();
  pane.Keys("M-s");
  ASSERT_TRUE(pane.WaitFor("Traf.out/K")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("Connect to: half-typedxyz")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("raw-16")) << pane.Capture();
}

}  // namespace
