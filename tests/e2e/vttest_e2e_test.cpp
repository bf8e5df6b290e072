// vttest, the classic VT100/VT220 test program, as an outside check of the
// emulator: run on a raw TCP host with TERM=vt100 and seen through Talvine
// in one tmux pane, and run straight in another tmux pane for reference;
// the screens of its cursor movement, screen feature and insert/delete
// tests are compared cell for cell. Also: resize on the host learns the
// session's real size by asking the terminal where the cursor is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using talvine::test::SpawnListener;

constexpr int kColumns = 80, kRows = 24;

// The first kRows rows of a capture, each as kColumns characters (UTF-8
// decoded, so that a line-drawing glyph is one cell), blank-padded.
std::vector<std::u32string> Cells(const std::string& capture) {
  std::vector<std::u32string> rows;
  std::u32string row;
  for (size_t i = 0; i < capture.size() && rows.size() < size_t(kRows);) {
    const unsigned char c = capture[i];
    if (c == '\n') {
      rows.push_back(row);
      row.clear();
      ++i;
      continue;
    }
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra ? c & (0x3F >> extra) : c;
    for (int k = 1; k <= extra && i + k < capture.size(); ++k) cp = (cp << 6) | (capture[i + k] & 0x3F);
    row += cp;
    i += 1 + extra;
  }
  if (!row.empty() && rows.size() < size_t(kRows)) rows.push_back(row);
  rows.resize(kRows);
  for (auto& r : rows) r.resize(kColumns, U' ');
  return rows;
}

int MatchingCells(const std::vector<std::u32string>& a, const std::vector<std::u32string>& b) {
  int same = 0;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) same += a[y][x] == b[y][x];
  return same;
}

// A host served by socat on a free loopback port, each connection a new
// `program` on its own pseudo-terminal.
class TSocatHost {
 public:
  explicit TSocatHost(const std::string& program) {
    pid = SpawnListener(
        [&](int port) {
          const pid_t child = fork();
          if (child == 0) {
            setpgid(0, 0);
            setenv("TERM", "vt100", 1);
            const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
            const std::string exec = "EXEC:" + program + ",pty,stderr,setsid,ctty,sigint,sane";
            execlp("socat", "socat", listen.c_str(), exec.c_str(), static_cast<char*>(nullptr));
            _exit(127);
          }
          setpgid(child, child);
          return child;
        },
        port, "", "/dev/null", "socat");
  }
  ~TSocatHost() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Address() const { return "raw:127.0.0.1:" + std::to_string(port); }

  int port = 0;

 private:
  pid_t pid = -1;
};

class VttestEndToEnd : public ::testing::Test {
 protected:
  VttestEndToEnd() : pane("talvine-vttest-e2e"), reference("talvine-vttest-ref") {
    char dir[] = "/tmp/talvine-vttest-e2e-XXXXXX";
    home = mkdtemp(dir);
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
    std::ofstream(home + "/test.ini") << "TERM = vt100\n";
  }
  ~VttestEndToEnd() override { talvine::e2e::Run("rm -rf " + Quote(home)); }

  // Talvine in a pane `columns` x `rows` + 1 (the taskbar has its own row),
  // connected to `host`.
  void StartTalvine(const TSocatHost& host, int columns, int rows) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " -nologo -cfg=" +
                   Quote(home + "/test.ini") + "; echo exit=$?; sleep 600",
               columns, rows + 1);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(host.Address());
  }

  // Both panes type the same keys.
  void Both(const std::string& text) {
    for (const TTmuxPane* p : {&pane, &reference}) {
      talvine::e2e::Run(p->Command() + " send-keys -t e2e -l " + Quote(text));
      p->Keys("Enter");
    }
  }

  // Waits until the reference shows a screen other than `previous` and
  // Talvine shows the same, or, as both panes stop changing for a second,
  // what a claimed screen must show (98% of the cells alike); the number of
  // matching cells. A screen that is not claimed is measured once both have
  // stopped changing. Only a fault reaches the deadline.
  int NextScreen(std::vector<std::u32string>& previous, bool claimed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::u32string> ours, theirs;
    auto settledSince = std::chrono::steady_clock::now();
    bool moved = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::u32string> newTheirs = Cells(reference.Capture());
      const std::vector<std::u32string> newOurs = Cells(pane.Capture());
      const auto now = std::chrono::steady_clock::now();
      if (newTheirs != theirs || newOurs != ours) settledSince = now;
      theirs = newTheirs;
      ours = newOurs;
      moved = moved || theirs != previous;
      if (moved && ours == theirs) break;
      const bool settled = moved && now - settledSince >= std::chrono::seconds(1);
      if (settled && (!claimed || MatchingCells(ours, theirs) * 100 >= 98 * kColumns * kRows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    previous = theirs;
    return MatchingCells(ours, theirs);
  }

  TTmuxPane pane, reference;
  std::string home;
};

TEST_F(VttestEndToEnd, ScreensOfTheCursorScreenAndInsertDeleteTestsMatchTmux) {
  TSocatHost host("vttest");
  reference.Start("TERM=vt100 vttest; sleep 600", kColumns, kRows);
  StartTalvine(host, kColumns, kRows);
  // vttest asks for the device attributes first: only an answer gets it
  // to its menu.
  ASSERT_TRUE(pane.WaitFor("Enter choice number")) << pane.Capture();
  ASSERT_TRUE(reference.WaitFor("Enter choice number")) << reference.Capture();

  const struct {
    const char* menu;
    int screens;
    // Screens not claimed, with why: tmux homes the cursor to the screen's
    // top on a new scroll region even in origin mode, where a VT100 (and
    // Talvine) goes to the region's top, as vttest's own text there says.
    std::vector<int> unclaimed;
  } menus[] = {
      {"1", 6, {}},   // cursor movements
      {"2", 15, {11}},  // screen features
      {"8", 14, {}},  // VT102 insert and delete
  };
  std::vector<std::u32string> previous = Cells(reference.Capture());
  for (const auto& menu : menus) {
    Both(menu.menu);
    for (int screen = 1; screen <= menu.screens; ++screen) {
      bool claimed = true;
      for (int u : menu.unclaimed) claimed = claimed && u != screen;
      const int same = NextScreen(previous, claimed);
      const double percent = 100.0 * same / (kColumns * kRows);
      std::printf("vttest menu %s screen %d: %d of %d cells match (%.2f%%)\n", menu.menu, screen, same,
                  kColumns * kRows, percent);
      if (claimed) {
        EXPECT_GE(percent, 98.0) << "menu " << menu.menu << " screen " << screen << "\n"
                                 << pane.Capture() << "\nreference:\n"
                                 << reference.Capture();
      }
      Both("");
    }
    ASSERT_TRUE(pane.WaitFor("Enter choice number")) << pane.Capture();
    ASSERT_TRUE(reference.WaitFor("Enter choice number")) << reference.Capture();
    previous = Cells(reference.Capture());
  }
}

TEST_F(VttestEndToEnd, ResizeOnTheHostLearnsTheSessionsSize) {
  // A raw TCP host's terminal has no size of its own: resize asks ours.
  TSocatHost host("bash --norc -i");
  StartTalvine(host, 97, 30);
  pane.Line("PS1='$ '; stty size; resize");
  EXPECT_TRUE(pane.WaitFor("LINES=30;")) << pane.Capture();
  EXPECT_TRUE(pane.WaitFor("COLUMNS=97;")) << pane.Capture();
  // resize also set the host's terminal to that size.
  pane.Line("echo size=$(stty size)=");
  EXPECT_TRUE(pane.WaitFor("size=30 97=")) << pane.Capture();
}

}  // namespace
