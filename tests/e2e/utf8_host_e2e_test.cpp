// The interactive program in a UTF-8 tmux window against the stock sshd
// with a UTF-8 locale (HOST_CHARSET = utf-8): a file of many scripts shows
// as tmux itself shows it, typed Cyrillic reaches the host as UTF-8, and a
// double click copies a Cyrillic word to tmux's buffer.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Both panes share these sizes, so text wraps at the same column in Talvine's pane and in the
// reference pane.
constexpr int kColumns = 100, kRows = 30;

// The wide line is 18 label columns plus 79 digits, reaching column 97; the first wide CJK
// character fills columns 98 and 99, so the second one cannot fit in 100 columns and wraps.
const char* const kSample[] = {
    "Привет, мир! Съешь же ещё этих мягких французских булок",
    "café déjà vu — naïve façade, Ærøskøbing, Łódź, € 42",
    "┌──────┬──────┐",
    "│ box  │ ╔══╗ │",
    "└──────┴──────┘",
    "中文字符 日本語のテキスト 한국어 텍스트",
    "emoji: 😀 🎉 👍 end",
    "wide at the edge: 0123456789012345678901234567890123456789012345678901234567890123456789012345678中文",
    "marks: e\xcc\x81 a\xcc\x88 n\xcc\x83 ok",
};

// Splits on newlines with the newlines dropped. A final newline adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Utf8HostEndToEnd : public ::testing::Test {
 protected:
  // SetEnv gives the login shell a UTF-8 locale, so the host prints and reads UTF-8.
  Utf8HostEndToEnd() : peer({"SetEnv=LC_ALL=C.UTF-8"}, TSshdSetup::kStock), pane("talvine-utf8-e2e") {
    char dir[] = "/tmp/talvine-utf8-e2e-XXXXXX";
    home = mkdtemp(dir);
    // The home and the sample are opened to other users, so the shell logged in over ssh can cat
    // the file.
    talvine::e2e::Run("chmod 755 " + Quote(home));
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
    sample = home + "/sample.txt";
    std::ofstream out(sample);
    for (const char* line : kSample) out << line << "\n";
    talvine::e2e::Run("chmod 644 " + Quote(sample));
  }
  // Removing the home in the destructor also runs when an assertion ends a test early.
  ~Utf8HostEndToEnd() override { talvine::e2e::Run("rm -rf " + Quote(home)); }

  void Start() {
    const std::string config = home + "/test.ini";
    std::ofstream(config) << "TERM = xterm\nHOST_CHARSET = utf-8\n";
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " -nologo -cfg=" + config +
                   "; echo exit=$?; sleep 600",
               kColumns, kRows);
    // This can only be set after Start, because the private tmux server exists only once
    // new-session has run. It lets a copy made by the program land in tmux's buffer, which the
    // double-click test reads.
    talvine::e2e::Run(pane.Command() + " set-option -g set-clipboard on");
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line("ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port()));
    ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
    pane.Line("yes");
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
    // A fixed prompt gives every wait a known mark, whatever the host's own prompt looks like.
    pane.Line("PS1='ready> '");
    ASSERT_TRUE(pane.WaitFor("ready> ")) << pane.Capture();
  }
  void Finish() {
    pane.Line("exit");
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home, sample;
};

TEST_F(Utf8HostEndToEnd, CatShowsAsTheOuterTerminalShowsIt) {
  // What tmux itself makes of the file, in a pane of the same width.
  TTmuxPane reference("talvine-utf8-reference");
  reference.Start("cat " + Quote(sample) + "; echo cat-done; sleep 600", kColumns, kRows);
  ASSERT_TRUE(reference.WaitFor("cat-done")) << reference.Capture();
  const std::vector<std::string> want = Lines(reference.Capture());

  Start();
  // The clear puts the first sample line on row 0, as it is in the reference.
  pane.Line("clear; cat " + Quote(sample) + "; echo cat-done");
  ASSERT_TRUE(pane.WaitFor("\ncat-done")) << pane.Capture();
  const std::vector<std::string> got = Lines(pane.Capture());
  ASSERT_GE(got.size(), want.size());
  size_t row = 0;
  // Rows are compared up to the reference's cat-done row. Blank rows after it are not compared.
  while (row < want.size() && want[row] != "cat-done") {
    EXPECT_EQ(got[row], want[row]) << "row " << row;
    ++row;
  }
  // There are 9 sample lines, and the wrapped line adds a tenth row.
  EXPECT_GT(row, std::size(kSample));  // the long line wrapped
  Finish();
}

TEST_F(Utf8HostEndToEnd, TypedCyrillicReachesTheHostAsUtf8) {
  Start();
  // The line read is dumped as hex bytes, with spaces and newlines removed, and then marked.
  pane.Line("read -r word; printf '%s' \"$word\" | od -An -tx1 | tr -d ' \\n'; echo =sent");
  talvine::e2e::Run(pane.Command() + " send-keys -t e2e -l " + Quote("Привет"));
  pane.Keys("Enter");
  // Six letters at two bytes each make 12 bytes, or 24 hex digits.
  EXPECT_TRUE(pane.WaitFor("d09fd180d0b8d0b2d0b5d182=sent")) << pane.Capture();
  Finish();
}

TEST_F(Utf8HostEndToEnd, DoubleClickCopiesACyrillicWord) {
  Start();
  pane.Line("clear; echo 'слово Проверка end'");
  // Waiting for the prompt after the echoed line means the row is already drawn before it is
  // clicked.
  ASSERT_TRUE(pane.WaitFor("слово Проверка end\nready>")) << pane.Capture();
  // Row 1 (1-based), column 9: inside "Проверка".
  pane.Bytes("\x1b[<0;9;1M\x1b[<0;9;1m\x1b[<0;9;1M\x1b[<0;9;1m");
  // The copy shows up only in tmux's buffer, not on the screen, so the buffer is polled instead.
  EXPECT_TRUE(pane.WaitUntil([&](const std::string&) { return pane.Buffer() == "Проверка"; })) << pane.Buffer();
  Finish();
}

}  // namespace
