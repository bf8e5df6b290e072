// Full-screen programs on the stock sshd under TERM=xterm, drawn by the
// shipped xterm entry: their first screen holds no escape sequence shown
// as text, and the keys they are driven with (arrows, Home/End, PgUp/PgDn,
// Delete, function keys) do what they do in any xterm.
#include <gtest/gtest.h>

#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class XtermPrograms : public ::testing::Test {
 protected:
  XtermPrograms() : pane("talvine-xterm-programs") {}
  ~XtermPrograms() override {
    if (!home.empty()) talvine::e2e::Run("rm -rf " + Quote(home));
  }
  void SetUp() override {
    home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-xterm-programs", "TERM = xterm\n", 100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
    const std::string address = "ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port());
    ASSERT_TRUE(talvine::e2e::OpenTrustingHost(pane, address)) << pane.Capture();
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
    // A file of numbered lines on the host, and a prompt that marks the shell.
    pane.Line("f=$(mktemp); seq -f 'line-%g' 200 > $f; PS1='shell-ready$ '; clear");
    ASSERT_TRUE(pane.WaitFor("shell-ready$")) << pane.Capture();
  }
  // Runs `command` in the remote shell and waits for `first` on its screen.
  void Run(const std::string& command, const std::string& first) {
    pane.Line("clear; " + command);
    ASSERT_TRUE(pane.WaitFor(first)) << pane.Capture();
  }
  // What a sequence the entry does not know would leave on the screen.
  static void ExpectNoStrayEscapes(const std::string& screen) {
    for (const char* stray : {"\x1b", "[?", "[0m", "[m", "]0;", "[>", "[1;", ";1H", "\xe2\x86\x90"})
      EXPECT_EQ(screen.find(stray), std::string::npos) << "found " << stray << " in\n" << screen;
  }
  // Ends the program and waits for the shell again.
  void BackToShell(const std::string& keys) {
    pane.Keys(keys);
    // Typed only once the shell is back: a program that is ending may still
    // read what comes.
    ASSERT_TRUE(pane.WaitFor("shell-ready$")) << pane.Capture();
    pane.Line("clear; echo back-$((40+2))");
    EXPECT_TRUE(pane.WaitFor("back-42")) << pane.Capture();
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home;
};

TEST_F(XtermPrograms, Vim) {
  Run("vim -u NONE -N -i NONE -c 'set ruler' $f", "line-1\n");
  ExpectNoStrayEscapes(pane.Capture());
  pane.Keys("PgDn");
  EXPECT_TRUE(pane.WaitForGone("line-1\n")) << pane.Capture();
  pane.Keys("C-Home");  // the first line again
  EXPECT_TRUE(pane.WaitFor("line-1\n")) << pane.Capture();
  // Delete removes the character under the cursor, End goes to the line's end.
  pane.Keys("Delete");
  EXPECT_TRUE(pane.WaitFor("ine-1\n")) << pane.Capture();
  pane.Keys("Down End");
  EXPECT_TRUE(pane.WaitFor("2,6")) << pane.Capture();
  BackToShell("':q!' Enter");
}

TEST_F(XtermPrograms, Less) {
  Run("less $f", "line-1\n");
  ExpectNoStrayEscapes(pane.Capture());
  pane.Keys("PgDn");
  EXPECT_TRUE(pane.WaitForGone("line-1\n")) << pane.Capture();
  pane.Keys("End");
  EXPECT_TRUE(pane.WaitFor("line-200\n(END)")) << pane.Capture();
  pane.Keys("Home");
  EXPECT_TRUE(pane.WaitFor("line-1\n")) << pane.Capture();
  BackToShell("q");
}

TEST_F(XtermPrograms, Top) {
  Run("top -d 1", "PID USER");
  EXPECT_TRUE(pane.WaitFor("Tasks:")) << pane.Capture();
  ExpectNoStrayEscapes(pane.Capture());
  BackToShell("q");
}

TEST_F(XtermPrograms, Htop) {
  Run("htop", "F10Quit");
  ExpectNoStrayEscapes(pane.Capture());
  pane.Keys("F2");
  EXPECT_TRUE(pane.WaitFor("F10Done")) << pane.Capture();
  pane.Keys("F10");
  EXPECT_TRUE(pane.WaitFor("F10Quit")) << pane.Capture();
  BackToShell("F10");
}

TEST_F(XtermPrograms, MidnightCommander) {
  Run("mc", "10Quit");
  // Frames drawn with the alternate character set, not as letters.
  EXPECT_TRUE(pane.WaitFor("\xe2\x94\x8c")) << pane.Capture();
  ExpectNoStrayEscapes(pane.Capture());
  pane.Keys("F9");
  pane.Keys("Down");
  EXPECT_TRUE(pane.WaitFor("File listing")) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitForGone("File listing")) << pane.Capture();
  BackToShell("F10");
}

}  // namespace
