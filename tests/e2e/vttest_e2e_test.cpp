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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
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

// How far a vttest process is: what it has read and written so far, and
// whether it sleeps (waiting for a key once a screen is written).
struct TProgress {
  long long read = -1, written = -1;
  bool asleep = false;
};

TProgress ProgressOf(pid_t pid) {
  TProgress p;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string field; io >> field;) {
    if (field == "rchar:") io >> p.read;
    else if (field == "wchar:") io >> p.written;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  p.asleep = end != std::string::npos && line.compare(end + 1, 3, " S ") == 0;
  return p;
}

// The process named `name` among the descendants of `root`, or -1.
pid_t DescendantNamed(pid_t root, const std::string& name) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::vector<std::pair<pid_t, std::string>> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(std::stoi(pid), parent);
    names.emplace_back(std::stoi(pid), line.substr(open + 1, close - open - 1));
  }
  std::vector<pid_t> family{root};
  for (size_t i = 0; i < family.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == family[i]) family.push_back(pid);
  for (const auto& [pid, comm] : names)
    if (comm == name && std::find(family.begin(), family.end(), pid) != family.end()) return pid;
  return -1;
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
  pid_t Pid() const { return pid; }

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

  // Both vttests, once Talvine's has started: the one on the host and the
  // reference's.
  void FindVttests(const TSocatHost& host) {
    ASSERT_TRUE(talvine::e2e::TTmuxPane::Poll([&] {
      vttests[0] = DescendantNamed(host.Pid(), "vttest");
      return vttests[0] > 0;
    }));
    const pid_t shell = std::stoi(talvine::e2e::Run(reference.Command() + " display-message -p -t e2e '#{pane_pid}'"));
    vttests[1] = DescendantNamed(shell, "vttest");
    ASSERT_GT(vttests[1], 0);
  }

  // Whether both vttests have read a key and written since `before`, and
  // wait for the next one: they have drawn their next screen.
  bool BothDrew(const TProgress (&before)[2]) {
    for (int i = 0; i < 2; ++i) {
      const TProgress now = ProgressOf(vttests[i]);
      if (now.read <= before[i].read || now.written <= before[i].written || !now.asleep) return false;
    }
    return true;
  }

  // Waits until the reference shows a screen other than `previous` and
  // Talvine shows the same, or, as both panes stop changing for a second,
  // what a claimed screen must show (98% of the cells alike); the number of
  // matching cells. A screen that is not claimed is measured once both have
  // stopped changing. A screen that `repeats` the previous one in the
  // reference (vttest draws it again in 132 columns, which tmux does not
  // switch to) has moved on once both vttests have drawn it since `before`.
  // Only a fault reaches the deadline.
  int NextScreen(std::vector<std::u32string>& previous, bool claimed, bool repeats, const TProgress (&before)[2]) {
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
      moved = moved || (repeats ? BothDrew(before) : theirs != previous);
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
  pid_t vttests[2] = {-1, -1};
};

// One menu of vttest: its screens, one after another.
struct TMenu {
  const char* name;
  const char* choice;
  int screens;
  // Screens not claimed, with why: tmux homes the cursor to the screen's
  // top on a new scroll region even in origin mode, where a VT100 (and
  // Talvine) goes to the region's top, as vttest's own text there says.
  std::vector<int> unclaimed;
  // Screens that look like the one before in tmux: the same test in 132
  // columns.
  std::vector<int> repeated;
};

void PrintTo(const TMenu& menu, std::ostream* out) { *out << menu.name; }

class VttestScreens : public VttestEndToEnd, public ::testing::WithParamInterface<TMenu> {};

TEST_P(VttestScreens, MatchTmux) {
  const TMenu& menu = GetParam();
  TSocatHost host("vttest");
  reference.Start("TERM=vt100 vttest; sleep 600", kColumns, kRows);
  StartTalvine(host, kColumns, kRows);
  // vttest asks for the device attributes first: only an answer gets it
  // to its menu.
  ASSERT_TRUE(pane.WaitFor("Enter choice number")) << pane.Capture();
  ASSERT_TRUE(reference.WaitFor("Enter choice number")) << reference.Capture();
  FindVttests(host);

  std::vector<std::u32string> previous = Cells(reference.Capture());
  TProgress before[2];
  const auto press = [&](const std::string& keys) {
    for (int i = 0; i < 2; ++i) before[i] = ProgressOf(vttests[i]);
    Both(keys);
  };
  press(menu.choice);
  for (int screen = 1; screen <= menu.screens; ++screen) {
    bool claimed = true, repeats = false;
    for (int u : menu.unclaimed) claimed = claimed && u != screen;
    for (int r : menu.repeated) repeats = repeats || r == screen;
    const int same = NextScreen(previous, claimed, repeats, before);
    const double percent = 100.0 * same / (kColumns * kRows);
    std::printf("vttest menu %s screen %d: %d of %d cells match (%.2f%%)\n", menu.choice, screen, same,
                kColumns * kRows, percent);
    if (claimed) {
      EXPECT_GE(percent, 98.0) << "menu " << menu.choice << " screen " << screen << "\n"
                               << pane.Capture() << "\nreference:\n"
                               << reference.Capture();
    }
    press("");
  }
  // Back at the menu: every screen of it was seen.
  EXPECT_TRUE(pane.WaitFor("Enter choice number")) << pane.Capture();
  EXPECT_TRUE(reference.WaitFor("Enter choice number")) << reference.Capture();
}

// The cursor movement, screen feature and VT102 insert/delete tests.
INSTANTIATE_TEST_SUITE_P(Menus, VttestScreens,
                         ::testing::Values(TMenu{"CursorMovements", "1", 6, {}, {4}},
                                           TMenu{"ScreenFeatures", "2", 15, {11}, {}},
                                           TMenu{"InsertDelete", "8", 14, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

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
