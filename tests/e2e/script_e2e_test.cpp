// A host script in the real program: it drives a shell host, writes on the
// session's screen, and a script that loops for ever does not keep Alt+X
// from closing its session or the program from going on.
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

TEST(ScriptEndToEnd, AltXClosesASessionWhoseScriptLoopsForEver) {
  TShellHostPeer host;
  TTmuxPane pane("talvine-script-e2e");
  const std::string home = talvine::e2e::StartTalvineWithConfig(
      pane, "talvine-script-e2e",
      "TERM = xterm\nDEFINE_HOST looping {\nADDRESS = raw:127.0.0.1:" + std::to_string(host.Port()) +
          "\nSCRIPT = loop.lua\n}\n",
      100, 30);
  struct TRemoveHome {
    const std::string& home;
    ~TRemoveHome() { talvine::e2e::Run("rm -rf " + Quote(home)); }
  } remove_home{home};
  // A relative script name is found in the program home.
  std::ofstream(home + "/loop.lua") << "TA:Wait(60000, '# ', '$ ')\n"
                                       "TA:Send('echo script-$((4+4))-ran\\r')\n"
                                       "TA.Msg('looping now')\n"
                                       "while true do end\n";
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("looping");
  EXPECT_TRUE(pane.WaitFor("script-8-ran")) << pane.Capture();
  EXPECT_TRUE(pane.WaitFor("looping now")) << pane.Capture();

  pane.Keys("M-x");
  ASSERT_TRUE(pane.WaitFor("(Y/N)")) << pane.Capture();
  pane.Keys("y");
  EXPECT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  // The program answers at once, whatever the script still does.
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

}  // namespace
