// Printer controller mode in the interactive program: a shell on a raw TCP
// port (socat) prints three lines; they go to the print file in the
// program's home, after what it held, and never reach the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

TEST(PrintEndToEnd, PrintedLinesGoToThePrintFileNotTheScreen) {
  TShellHostPeer shell;
  TTmuxPane pane("talvine-print-e2e");
  const std::string home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-print-e2e", "TERM = xterm\n", 100, 30);
  std::ofstream(home + "/Talvine.prn") << "kept\n";
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("raw:127.0.0.1:" + std::to_string(shell.Port()));
  // The command line shows the escapes as text; only the output prints.
  pane.Line("printf '\\033[5i'; printf 'printed-%s\\n' one two three; printf '\\033[4i'; echo shown-$((6*7))");
  ASSERT_TRUE(pane.WaitFor("shown-42")) << pane.Capture();
  const std::string screen = pane.Capture();
  EXPECT_EQ(screen.find("printed-one"), std::string::npos) << screen;
  const std::string expected = "kept\nprinted-one\r\nprinted-two\r\nprinted-three\r\n";
  std::string printed;
  EXPECT_TRUE(TTmuxPane::Poll([&] { return (printed = ReadText(home + "/Talvine.prn")) == expected; })) << printed;
  pane.Keys("M-x");
  ASSERT_TRUE(pane.WaitFor("(Y/N)")) << pane.Capture();
  pane.Keys("y");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
