// The key tool in a terminal: pass-phrases are typed without echo, and a
// Ctrl+C at the hidden question leaves the terminal echoing as before.
#include <gtest/gtest.h>

#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class KeygenEndToEnd : public ::testing::Test {
 protected:
  KeygenEndToEnd() : pane("talvine-keygen-e2e") {
    home = MakeTempDir("talvine-keygen-e2e-home");
    work = MakeTempDir("talvine-keygen-e2e-work");
  }
  ~KeygenEndToEnd() override {
    RemoveTree(home);
    RemoveTree(work);
  }
  // Runs the key tool with `args` in the pane; the shell stays to show
  // its exit status and the terminal's modes afterwards, then "modes-shown".
  void Start(const std::string& args) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("trap '' INT; cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " -keygen " +
               args + "; echo exit=$?; stty -a | tr ' ' '\\n' | grep -x -- '-*echo'; echo modes-shown; sleep 600");
  }
  // The screen once the exit status and the modes after it are shown.
  std::string Ended() {
    EXPECT_TRUE(pane.WaitFor("modes-shown")) << pane.Capture();
    return pane.Capture();
  }

  TTmuxPane pane;
  std::string home, work;
};

TEST_F(KeygenEndToEnd, PassphraseIsTypedWithoutEcho) {
  Start("-q -t ed25519 -u alice -C c -f ./key");
  ASSERT_TRUE(pane.WaitFor("New pass-phrase")) << pane.Capture();
  pane.Line("hidden-phrase-1");
  ASSERT_TRUE(pane.WaitFor("Type the same pass-phrase again")) << pane.Capture();
  pane.Line("hidden-phrase-1");
  const std::string screen = Ended();
  EXPECT_NE(screen.find("exit=0\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hidden-phrase-1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\necho\n"), std::string::npos) << screen;
  EXPECT_EQ(RunCommand("ssh-keygen -y -P hidden-phrase-1 -f " + work + "/key >/dev/null 2>&1"), 0);
}

TEST_F(KeygenEndToEnd, CtrlCAtTheHiddenQuestionRestoresEcho) {
  ASSERT_EQ(RunCommand("ssh-keygen -q -m PEM -t rsa -b 1024 -N old-phrase-1 -f " + work + "/key >/dev/null"), 0);
  Start("-p -f ./key");
  ASSERT_TRUE(pane.WaitFor("Current pass-phrase")) << pane.Capture();
  pane.Keys("C-c");
  const std::string screen = Ended();
  EXPECT_NE(screen.find("exit=130\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\necho\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-echo"), std::string::npos) << screen;
}

}  // namespace
