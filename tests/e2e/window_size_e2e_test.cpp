// The interactive program in a tmux window whose size changes, against a
// real sshd: the remote shell learns each new size, a host's window title
// reaches the outer terminal, and sequences the xterm entry does not name
// leave nothing on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  // The host key is asked about only the first time.
  void Login(bool first = true) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line("ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
    if (first) {
      ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
      pane.Line("yes");
    }
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
  }
  void ResizeWindow(int columns, int rows) {
    talvine::e2e::Run(pane.Command() + " resize-window -t e2e -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows));
  }
  // `stty size` until the host reports `expected` (the window settles
  // first); each question has its own mark, so its answer is told apart.
  bool HostSizeBecomes(const std::string& expected) {
    return TTmuxPane::Poll([&] {
      const std::string mark = "size-" + std::to_string(++questions) + "=";
      pane.Line("echo " + mark + "$(stty size)=");
      std::string shown;
      pane.WaitUntil([&](const std::string& screen) { return !(shown = SizeAfter(screen, mark)).empty(); });
      return shown == expected;
    });
  }
  // "ROWS COLUMNS" as the host printed it after `mark` ("" before it did:
  // the typed command line shows the mark before "$(").
  static std::string SizeAfter(const std::string& screen, const std::string& mark) {
    for (size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const size_t end = screen.find('=', from);
      if (from < screen.size() && std::isdigit(static_cast<unsigned char>(screen[from])) && end != std::string::npos)
        return screen.substr(from, end - from);
    }
    return "";
  }
  bool TaskbarOnTop(bool expected) {
    return pane.WaitUntil([&](const std::string&) {
      const std::vector<std::string> rows = Rows();
      return !rows.empty() && IsTaskbar(rows[0]) == expected;
    });
  }

  // The pane's rows, top first.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(pane.Capture());
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  static bool IsTaskbar(const std::string& row) { return row.rfind("\xe2\x96\xa0 ssh2:", 0) == 0; }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home;
  int questions = 0;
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

// A taskbar at the top has a row of its own too: the host's screen is drawn
// below it and the host is told the window's height minus that row.
TEST_F(WindowSizeEndToEnd, TopTaskbarHasItsOwnRowAboveTheHost) {
  Start("TERM = xterm\nTASKBAR = Top\n");
  Login();
  ASSERT_TRUE(HostSizeBecomes("29 100")) << pane.Capture();
  EXPECT_TRUE(TaskbarOnTop(true)) << pane.Capture();
  std::vector<std::string> rows;

  ResizeWindow(140, 45);
  EXPECT_TRUE(HostSizeBecomes("44 140")) << pane.Capture();
  // The host's last row is the window's last row, under nothing.
  pane.Line("clear; printf '\\n%.0s' $(seq 60); printf 'bottom-%d' 7");
  EXPECT_TRUE(pane.WaitUntil([&](const std::string&) {
    rows = Rows();
    return rows.size() == 45 && IsTaskbar(rows[0]) && rows[44].rfind("bottom-7$", 0) == 0;
  })) << pane.Capture();

  // Alt+T gives the row back and tells the host, and takes it again.
  pane.Keys("M-t");
  EXPECT_TRUE(HostSizeBecomes("45 140")) << pane.Capture();
  EXPECT_TRUE(TaskbarOnTop(false)) << pane.Capture();
  pane.Keys("M-t");
  EXPECT_TRUE(HostSizeBecomes("44 140")) << pane.Capture();
  EXPECT_TRUE(TaskbarOnTop(true)) << pane.Capture();
}

// vim on the host redraws to the new size: its ruler moves to the host's new
// last row, just above the taskbar.
TEST_F(WindowSizeEndToEnd, VimRedrawsToTheNewSize) {
  Start("TERM = xterm\n");
  Login();
  ASSERT_TRUE(HostSizeBecomes("29 100")) << pane.Capture();
  pane.Line("vim -u NONE -N -i NONE -c 'set ruler' -c 'call setline(1, \"top-line\")'; echo vim-$((2+3))-ended");
  const auto ruler_above_taskbar = [&](size_t window_rows) {
    return pane.WaitUntil([&](const std::string&) {
      const std::vector<std::string> rows = Rows();
      if (rows.size() != window_rows) return false;
      const std::string& last = rows[window_rows - 2];
      return rows[0].rfind("top-line", 0) == 0 && last.find("1,1") != std::string::npos &&
             last.find("All") != std::string::npos && IsTaskbar(rows[window_rows - 1]) &&
             rows[window_rows - 3].rfind("~", 0) == 0;
    });
  };
  ASSERT_TRUE(ruler_above_taskbar(30)) << pane.Capture();
  ResizeWindow(140, 45);
  EXPECT_TRUE(ruler_above_taskbar(45)) << pane.Capture();
  ResizeWindow(90, 25);
  EXPECT_TRUE(ruler_above_taskbar(25)) << pane.Capture();
  pane.Line(":q!");
  // Asked only once vim has ended: it would read the question.
  ASSERT_TRUE(pane.WaitFor("vim-5-ended")) << pane.Capture();
  EXPECT_TRUE(HostSizeBecomes("24 90")) << pane.Capture();
}

// A session in the background while the window changes has the new size
// when the user comes back to it.
TEST_F(WindowSizeEndToEnd, BackgroundSessionHasTheNewSizeWhenSwitchedTo) {
  Start("TERM = xterm\n");
  Login();
  ASSERT_TRUE(HostSizeBecomes("29 100")) << pane.Capture();
  pane.Line("echo first-$((6*7))-session");
  ASSERT_TRUE(pane.WaitFor("first-42-session")) << pane.Capture();
  Login(false);
  ASSERT_TRUE(pane.WaitForGone("first-42-session")) << pane.Capture();
  ASSERT_TRUE(HostSizeBecomes("29 100")) << pane.Capture();

  ResizeWindow(140, 45);
  EXPECT_TRUE(HostSizeBecomes("44 140")) << pane.Capture();
  pane.Keys("M-p");
  ASSERT_TRUE(pane.WaitFor("first-42-session")) << pane.Capture();
  EXPECT_TRUE(HostSizeBecomes("44 140")) << pane.Capture();
}

}  // namespace
