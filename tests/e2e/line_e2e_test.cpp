// The interactive program without a network: a captured stream played from
// a file through the emulator, typing into that playback, and a shell at
// the far end of a serial line (a socat pty pair).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class LineEndToEnd : public ::testing::Test {
 protected:
  LineEndToEnd() : pane("talvine-line-e2e") {}
  ~LineEndToEnd() override {
    if (!home.empty()) talvine::e2e::Run("rm -rf " + Quote(home));
  }
  void Start(const std::string& config) {
    home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-line-e2e", "TERM = xterm\n" + config, 100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  void Open(const std::string& address) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(address);
  }
  std::string Capture(const std::string& name, const std::string& content) {
    const std::string path = home + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  TTmuxPane pane;
  std::string home;
};

TEST_F(LineEndToEnd, AFilePlaysThroughTheEmulatorAndEnds) {
  Start("WAIT_AFTER_CLOSE = 1\n");
  std::string log = "\x1b[2J\x1b[H\x1b[1;31mplayed capture\x1b[0m\r\n";
  for (int i = 1; i <= 20; ++i) log += "line-" + std::to_string(i) + "\r\n";
  // The cursor addressing of the capture is carried out, not shown.
  log += "\x1b[5;40Hplaced-here";
  Open("file:" + Capture("short.log", log));
  ASSERT_TRUE(pane.WaitFor("Press Enter")) << pane.Capture();
  const std::string screen = pane.Capture();
  EXPECT_NE(screen.find("played capture\nline-1\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("line-20"), std::string::npos) << screen;
  EXPECT_NE(screen.find("line-4" + std::string(40 - 1 - 6, ' ') + "placed-here"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\x1b"), std::string::npos);
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();

  // Long enough to be still playing when a key comes.
  Open("file:" + Capture("long.log", std::string(20000, '.')));
  pane.Keys("k");
  EXPECT_TRUE(pane.WaitFor("TFileConnection is read only connection.")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();

  Open("file:" + home + "/no-such.log");
  EXPECT_TRUE(pane.WaitFor("Cannot open the file " + home + "/no-such.log")) << pane.Capture();
}

TEST_F(LineEndToEnd, AShellAtTheFarEndOfASerialLine) {
  TSerialPairPeer line;
  line.StartShell();
  Start("SERIAL_CONFIG = baud=19200 parity=N data=8 stop=1\n");
  Open("serial:" + line.Near());
  pane.Line("echo serial-$((3*4))");
  EXPECT_TRUE(pane.WaitFor("serial-12")) << pane.Capture();
  // The far side looks at the line's settings.
  pane.Line("stty -a -F " + line.Near() + " | head -1");
  EXPECT_TRUE(pane.WaitFor("speed 19200 baud")) << pane.Capture();

  // The line disappears under the session.
  line.Unplug();
  EXPECT_TRUE(pane.WaitFor("Reading from the serial port " + line.Near() + " failed")) << pane.Capture();
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
}

}  // namespace
