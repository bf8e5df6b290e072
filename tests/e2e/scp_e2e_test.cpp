// The copy command in a terminal as a person uses it: the new host key and
// the password typed at the prompts, the table, the final file line and the
// summary left on the screen, the exit status; a failing copy shows why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class ScpEndToEnd : public ::testing::Test {
 protected:
  ScpEndToEnd() : pane("talvine-scp-e2e") {
    home = MakeTempDir("talvine-scp-e2e-home");
    work = MakeTempDir("talvine-scp-e2e-work");
    remote = MakeTempDir("talvine-scp-e2e-remote");
    std::ofstream(remote + "/report.txt") << std::string(300000, 'r');
    RunCommand(std::string("chown -R ") + kSshTestUser + " " + remote);
  }
  ~ScpEndToEnd() override {
    RemoveTree(home);
    RemoveTree(work);
    RemoveTree(remote);
  }

  // The pane also says whether the terminal's modes after the program are
  // those before it. The shell outlives a Ctrl+C meant for the program.
  void Start(const std::string& source) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("trap : INT; before=$(stty -g); cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + talvine +
                   " -scp -2 -P " + std::to_string(peer.Port()) + " " + Quote(source) +
                   " .; status=$?; [ \"$(stty -g)\" = \"$before\" ] && echo modes-kept; echo exit=$status; sleep 600",
               100, 30);
  }

  // "yes" to the new host key; then the password prompt is up.
  void AcceptHostKey() {
    EXPECT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
    pane.Line("yes");
    EXPECT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  }

  // "yes" to the new host key, the password; the screen once it has ended.
  std::string AnswerAndWaitForTheEnd() {
    AcceptHostKey();
    pane.Line(kSshTestPassword);
    EXPECT_TRUE(pane.WaitFor("exit=")) << pane.Capture();
    return pane.Capture();
  }

  // Ctrl+C: status 130 and the terminal's modes as before.
  void ExpectCtrlCEndsWith130() {
    pane.Keys("C-c");
    ASSERT_TRUE(pane.WaitFor("exit=")) << pane.Capture();
    const std::string screen = pane.Capture();
    EXPECT_NE(screen.find("exit=130"), std::string::npos) << screen;
    EXPECT_NE(screen.find("modes-kept"), std::string::npos) << screen;
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home, work, remote;
};

TEST_F(ScpEndToEnd, DownloadWithTypedPasswordLeavesTableAndSummary) {
  Start(std::string(kSshTestUser) + "@127.0.0.1:" + remote + "/report.txt");
  const std::string screen = AnswerAndWaitForTheEnd();
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("modes-kept"), std::string::npos) << screen;
  EXPECT_NE(screen.find("File name"), std::string::npos) << screen;
  EXPECT_NE(screen.find("report.txt                |        292 kB |"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Files copied: 1"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kSshTestPassword), std::string::npos) << "the password is not shown";
  EXPECT_EQ(screen.find("'s password:", screen.find("'s password:") + 1), std::string::npos)
      << "asked once for all the copy's connections\n" << screen;
  std::ifstream copied(work + "/report.txt");
  std::stringstream text;
  text << copied.rdbuf();
  EXPECT_EQ(text.str(), std::string(300000, 'r'));
}

TEST_F(ScpEndToEnd, AFailingCopyShowsTheErrorAndEndsWithOne) {
  Start(std::string(kSshTestUser) + "@127.0.0.1:" + remote + "/absent.txt");
  const std::string screen = AnswerAndWaitForTheEnd();
  EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("No remote file matches"), std::string::npos) << screen;
}

TEST_F(ScpEndToEnd, CtrlCEndsWithStatus130AndTheTerminalAsItWas) {
  // At the password prompt the terminal does not echo: Ctrl+C must give
  // the shell its modes back.
  Start(std::string(kSshTestUser) + "@127.0.0.1:" + remote + "/report.txt");
  AcceptHostKey();
  ExpectCtrlCEndsWith130();
}

TEST_F(ScpEndToEnd, CtrlCDuringADownloadLeavesNoPartFile) {
  RunCommand("truncate -s 8G " + remote + "/huge.bin && chown " + kSshTestUser + " " + remote + "/huge.bin");
  Start(std::string(kSshTestUser) + "@127.0.0.1:" + remote + "/huge.bin");
  AcceptHostKey();
  pane.Line(kSshTestPassword);
  ASSERT_TRUE(pane.WaitFor("ETA:")) << pane.Capture();
  ExpectCtrlCEndsWith130();
  EXPECT_EQ(access((work + "/huge.bin").c_str(), F_OK), -1) << "a file cut short is removed";
}

}  // namespace
