// TERM = VTNT in the interactive program against a scripted host on a raw
// TCP port: the greeting shows as text, the host's picture is painted in
// its colours, and each key goes to the host as a whole input record.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

// Ends the scripted host and removes its files, also when a test fails.
struct TScriptedHost {
  ~TScriptedHost() {
    if (!pid.empty()) talvine::e2e::Run("kill " + pid + " 2>/dev/null");
    talvine::e2e::Run("rm -rf " + Quote(dir));
  }
  std::string dir, pid;
};

TEST(VtntEndToEnd, HostPicturePaintedAndKeysSentAsRecords) {
  TScriptedHost host;
  host.dir = MakeTempDir("talvine-vtnt-host");
  const std::string ready = host.dir + "/ready";
  const std::string script = std::string(TALVINE_SOURCE_DIR) + "/tests/e2e/vtnt_host.py";
  host.pid = talvine::e2e::Run("python3 " + Quote(script) + " " + Quote(ready) + " >/dev/null 2>&1 & echo $!");
  while (!host.pid.empty() && host.pid.back() == '\n') host.pid.pop_back();
  // The host picks its own port and names it once it listens.
  int port = 0;
  ASSERT_TRUE(WaitFor([&] { return (port = std::atoi(ReadText(ready).c_str())) > 0; }))
      << "the scripted host did not start";

  TTmuxPane pane("talvine-vtnt-e2e");
  const std::string home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-vtnt-e2e", "TERM = VTNT\n", 100, 30);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("raw:127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(pane.WaitFor("painted by the host")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("VTNT greeting"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n  painted by the host"), std::string::npos) << screen;
  // Yellow on blue, as the host's attribute 0x1e says.
  const std::string coloured = pane.Capture(true);
  const size_t painted = coloured.find("painted by the host");
  ASSERT_NE(painted, std::string::npos) << coloured;
  const std::string before = coloured.substr(0, painted);
  EXPECT_NE(before.rfind("44m"), std::string::npos) << coloured;  // blue background
  EXPECT_GT(before.rfind("44m"), before.rfind("VTNT greeting")) << coloured;

  pane.Keys("q");
  EXPECT_TRUE(pane.WaitFor("key 1 vk 81 char q")) << pane.Capture();
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitFor("key 1 vk 13 char")) << pane.Capture();

  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
