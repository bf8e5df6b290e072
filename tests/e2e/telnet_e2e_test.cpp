// The interactive program as a Telnet client of inetutils' telnetd: a login
// typed by hand, the terminal type and window size the host sees, the
// host's echo, and a byte 255 each way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

TEST(TelnetEndToEnd, LogsInWithTermSizeEchoAndByte255) {
  TTelnetdPeer telnetd;
  TTmuxPane pane("talvine-telnet-e2e");
  // No recoding: the bytes on the wire are the console code page's.
  const std::string home = talvine::e2e::StartTalvineWithConfig(
      pane, "talvine-telnet-e2e", "TERM = xterm\nINCOMING_RECODE_TABLE = null\nOUTGOING_RECODE_TABLE = null\n", 100,
      30, "LC_ALL=C.UTF-8 ");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("telnet:127.0.0.1:" + std::to_string(telnetd.Port()));

  ASSERT_TRUE(pane.WaitFor("login:")) << pane.Capture();
  pane.Line(kSshTestUser);
  ASSERT_TRUE(pane.WaitFor("Password:")) << pane.Capture();
  // The host echoes (WILL ECHO): the name shows once, not twice.
  EXPECT_NE(pane.Capture().find(std::string("login: ") + kSshTestUser + "\n"), std::string::npos) << pane.Capture();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("\n$")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find(kSshTestPassword), std::string::npos) << pane.Capture();

  // The taskbar takes the last row of the window.
  pane.Line("echo term=$TERM; echo size=$(stty size)=");
  EXPECT_TRUE(pane.WaitFor("term=xterm\n")) << pane.Capture();
  EXPECT_TRUE(pane.WaitFor("size=29 100=")) << pane.Capture();

  // Byte 255 from the host (IAC IAC on the wire) is one character, shown
  // as the console code page's 255, a no-break space.
  pane.Line("printf 'A\\377B%s\\n' =host");
  EXPECT_TRUE(pane.WaitFor("A\xc2\xa0" "B=host")) << pane.Capture();
  // And one typed byte 255 reaches the host once.
  pane.Line("od -An -tx1 | tr -d ' \\n'; echo =od");
  pane.Keys("-l \xc2\xa0");
  pane.Keys("Enter");
  pane.Keys("C-d");
  EXPECT_TRUE(pane.WaitFor("ff0a=od")) << pane.Capture();

  // A window resized: the host hears the new size (NAWS again).
  talvine::e2e::Run(pane.Command() + " resize-window -t e2e -x 120 -y 40");
  // Each question has its own mark and is waited for whatever it answers:
  // the host hears the size once the window has settled, a moment later.
  bool resized = false;
  for (int attempt = 0; attempt < 30 && !resized; ++attempt) {
    const std::string mark = "size" + std::to_string(attempt) + "=";
    pane.Line("echo " + mark + "$(stty size)=");
    ASSERT_TRUE(pane.WaitUntil([&](const std::string& screen) {
      const size_t at = screen.rfind(mark);
      return at != std::string::npos && screen.find('=', at + mark.size()) != std::string::npos &&
             screen.compare(at, mark.size() + 1, mark + "$") != 0;
    })) << pane.Capture();
    resized = pane.Capture().find(mark + "39 120=") != std::string::npos;
  }
  EXPECT_TRUE(resized) << pane.Capture();

  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
