// A classic script logs in to a host on a raw TCP port (socat running a
// login dialogue) and runs a command there, written inline in the host's
// section and as a .tsc file in the program home.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../peers/line_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

const char kLogin[] =
    "WAIT 60000 \"login:\"\n"
    "SEND \"alice^M\"\n"
    "WAIT 60000 \"assword:\"\n"
    "SEND \"s3cret^M\"\n"
    "WAIT 60000 \"dialogue$ \" \"incorrect\"\n"
    "IF STRING0\n"
    "SEND \"echo scripted-$((6*7))^M\"\n"
    "ENDIF\n";

class OldScriptEndToEnd : public ::testing::Test {
 protected:
  OldScriptEndToEnd()
      : host("/bin/sh " TALVINE_SOURCE_DIR "/tests/peers/login_dialogue.sh alice s3cret"),
        pane("talvine-oldscript-e2e") {}
  ~OldScriptEndToEnd() override {
    if (!home.empty()) talvine::e2e::Run("rm -rf " + Quote(home));
  }
  // Opens the section "dialogue", whose script line is `script`.
  void Open(const std::string& script) {
    const std::string config = "TERM = xterm\nDEFINE_HOST dialogue {\nADDRESS = raw:127.0.0.1:" +
                               std::to_string(host.Port()) + "\n" + script + "}\n";
    home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-oldscript-e2e", config, 100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  void Connect() {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line("dialogue");
  }
  // The command the script typed ran; the password never showed.
  void ExpectLoggedIn() {
    ASSERT_TRUE(pane.WaitFor("scripted-42")) << pane.Capture();
    const std::string screen = pane.Capture();
    EXPECT_NE(screen.find("login: alice"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("incorrect"), std::string::npos) << screen;
  }

  TShellHostPeer host;
  TTmuxPane pane;
  std::string home;
};

TEST_F(OldScriptEndToEnd, AnInlineScriptLogsInAndRunsACommand) {
  Open(std::string("SCRIPT = {\n") + kLogin + "}\n");
  Connect();
  ExpectLoggedIn();
  // The session is the user's again.
  pane.Line("echo typed-$((5*5))");
  EXPECT_TRUE(pane.WaitFor("typed-25")) << pane.Capture();
}

TEST_F(OldScriptEndToEnd, AScriptFileInTheProgramHomeLogsIn) {
  Open("SCRIPT = login.tsc\n");
  std::ofstream(home + "/login.tsc", std::ios::binary) << "# the test host's login\n" << kLogin;
  Connect();
  ExpectLoggedIn();
}

TEST_F(OldScriptEndToEnd, AScriptMistakeIsShownInTheSession) {
  Open("SCRIPT = {\nWAIT 60000 \"login:\"\nSEND alice\n}\n");
  Connect();
  ASSERT_TRUE(pane.WaitFor("Script error at line 2: a string must be in double quotes: SEND alice"))
      << pane.Capture();
  const std::string screen = pane.Capture();
  EXPECT_NE(screen.find("login:\nScript error"), std::string::npos) << screen;
}

}  // namespace
