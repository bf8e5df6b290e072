// The interactive program against a server that lets users in only through
// keyboard-interactive questions: both questions appear on the session's
// screen, the one-time code echoed, the password not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../peers/ssh_peers.h"
#include "../ssh/hostile_server.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

TEST(Ssh2KeyboardInteractiveEndToEnd, TwoQuestionsTypedInTheSession) {
  THostileServer server({"two"}, "kbd_interactive_server.py");
  ASSERT_GT(server.port, 0);
  TTmuxPane pane("talvine-kbd-e2e");
  // The fresh home this returns is removed at the end of the test.
  const std::string home = talvine::e2e::StartTalvine(pane, "talvine-kbd-e2e", 100, 30);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("ssh2:127.0.0.1:" + std::to_string(server.port));
  ASSERT_TRUE(pane.WaitFor("User name for")) << pane.Capture();
  pane.Line(kSshTestUser);
  // The home is new, so the host key is unknown and its question comes before any login question.
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("One-time code:")) << pane.Capture();
  // By the time the first question is shown, the text "Two-step login" must already be on the
  // screen with it.
  EXPECT_NE(pane.Capture().find("Two-step login"), std::string::npos) << pane.Capture();
  pane.Line("424242");
  ASSERT_TRUE(pane.WaitFor("Password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("kbd-interactive shell ready")) << pane.Capture();
  // Checked once the shell is ready: the code stays visible after its prompt exactly as typed,
  // while the password appears nowhere on the screen.
  const std::string screen = pane.Capture();
  EXPECT_NE(screen.find("One-time code: 424242"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kSshTestPassword), std::string::npos) << screen;
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
