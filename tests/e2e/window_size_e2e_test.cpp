// The interactive program in a tmux window whose size changes, against a
// real sshd: the remote shell learns each new size, a host's window title
// reaches the outer terminal, and sequences the xterm entry does not name
// leave nothing on the screen.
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

class WindowSizeEndToEnd : public ::testing::Test {
 protected:
  WindowSizeEndToEnd() : pane("talvine-window-e2e") {
    char dir[] = "/tmp/talvine-window-e2e-XXXXXX";
    home = mkdtemp(dir);
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  }
  ~WindowSizeEndToEnd() override { talvine::e2e::Run("rm -rf " + Quote(home)); }

  void Start(const std::string& config_text) {
    const std::string config = home + "/test.ini";
    std::ofstream(config) << config_text;
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " -nologo -cfg=" + config +
                   "; echo exit=$?; sleep 600",
               100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  void Login() {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line("ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
    ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
    pane.Line("yes");
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
  }
  void ResizeWindow(int columns, int rows) {
    talvine::e2e::Run(pane.Command() + " resize-window -t e2e -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows));
  }
  // `stty size` until the host reports `expected` (the window settles first).
  bool HostSizeBecomes(const std::string& expected) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      pane.Line("echo size=$(stty size)=");
      if (pane.WaitUntil([&](const std::string& s) { return s.find("size=" + expected + "=") != std::string::npos; }))
        return true;
    }
    return false;
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home;
};

TEST_F(WindowSizeEndToEnd, HostFollowsTheWindowAndTitleAndUnnamedSequencesAreTaken) {
  Start("TERM = xterm\n");
  Login();
  // The taskbar at the bottom has a row of its own below the host's screen.
  ASSERT_TRUE(HostSizeBecomes("29 100")) << pane.Capture();

  ResizeWindow(140, 45);
  EXPECT_TRUE(HostSizeBecomes("44 140")) << pane.Capture();
  ResizeWindow(90, 25);
  EXPECT_TRUE(HostSizeBecomes("24 90")) << pane.Capture();
  // The prompt on the host's last row is not covered by the taskbar.
  pane.Line("printf '\\n%.0s' $(seq 40); printf 'last-row-%d' 5");
  EXPECT_TRUE(pane.WaitUntil([](const std::string& s) {
    return s.find("last-row-5$\n\xe2\x96\xa0 ssh2:") != std::string::npos;
  })) << pane.Capture();

  // What Debian's prompt and colourful programs send under TERM=xterm.
  pane.Line("printf '\\033]0;remote-title-7\\007\\033[38;5;196mred\\033[0m \\033[?2004hdone-%d\\n' 9");
  // The output line holds nothing but the text (the command line above it
  // shows the sequences as typed).
  ASSERT_TRUE(pane.WaitFor("\nred done-9\n")) << pane.Capture();
  EXPECT_TRUE(pane.WaitUntil([&](const std::string&) {
    return pane.Title().find("remote-title-7") != std::string::npos;
  })) << pane.Title();

  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

}  // namespace
