// The interactive program against a real sshd: an SSH2 session opened at
// the connect prompt with the user name, the new host key and the password
// typed on the session's screen, a full-screen program in the remote shell,
// and a configured section that logs in with a DSA key without a question.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

class Ssh2EndToEnd : public ::testing::Test {
 protected:
  Ssh2EndToEnd() : pane("talvine-ssh2-e2e") {
    char dir[] = "/tmp/talvine-ssh2-e2e-XXXXXX";
    home = mkdtemp(dir);
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  }
  ~Ssh2EndToEnd() override { talvine::e2e::Run("rm -rf " + Quote(home)); }

  // Talvine in the pane, in its home, so that known hosts are kept there.
  void Start(const std::string& args) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " " + args +
                   "; echo exit=$?; sleep 600",
               100, 30);
  }
  void Connect(const std::string& host) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(host);
  }
  void RunCommand(const std::string& command, const std::string& expected) {
    pane.Line(command);
    ASSERT_TRUE(pane.WaitFor(expected)) << pane.Capture();
  }

  // Alt+A, the address, the user, "yes" to the new host key, the password.
  void PromptedLogin() {
    Connect("ssh2:127.0.0.1:" + std::to_string(peer.Port()));
    ASSERT_TRUE(pane.WaitFor("User name for")) << pane.Capture();
    pane.Line(kSshTestUser);
    ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
    pane.Line("yes");
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home;
};

TEST_F(Ssh2EndToEnd, PromptedLoginShellFullScreenProgramAndKeySection) {
  const std::string key = home + "/id_dsa";
  ASSERT_EQ(talvine::test::RunCommand("ssh-keygen -q -m PEM -t dsa -N '' -f " + key + " >/dev/null 2>&1"), 0);
  std::ifstream pub(key + ".pub");
  std::string line;
  std::getline(pub, line);
  peer.Authorize(line);
  const std::string config = home + "/test.ini";
  std::ofstream(config) << "DEFINE_HOST keyhost {\nADDRESS = ssh2:" << kSshTestUser
                        << "@127.0.0.1:" << peer.Port() << "\nSSH_AUTH = dsa:" << key << "\n}\n";

  Start("-nologo -cfg=" + config);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  PromptedLogin();
  RunCommand("echo remote-$((6*7)) $TERM", "remote-42 cons25r");
  EXPECT_EQ(pane.Capture().find(kSshTestPassword), std::string::npos) << "the password is not shown";
  RunCommand("stty size", "29 100");  // the taskbar keeps the last row

  // top draws its whole screen: the header and the process table.
  pane.Line("top -d 1");
  ASSERT_TRUE(pane.WaitUntil([](const std::string& s) {
    return s.find("load average") != std::string::npos && s.find("PID") != std::string::npos &&
           s.find("COMMAND") != std::string::npos;
  })) << pane.Capture();
  pane.Keys("q");
  ASSERT_TRUE(pane.WaitForGone("load average")) << pane.Capture();

  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();

  // The section logs in with its key; the host key is known by now.
  Connect("keyhost");
  RunCommand("echo keyed-$((5*5))", "keyed-25");
  EXPECT_EQ(pane.Capture().find("password"), std::string::npos) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("yes/no"), std::string::npos) << pane.Capture();
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

TEST_F(Ssh2EndToEnd, PasteIntoRemoteCatArrivesWhole) {
  // 100 KiB of lines, pasted through the terminal into "cat > file".
  std::string text;
  for (int i = 0; text.size() < 100 * 1024; ++i) text += "line " + std::to_string(i) + " " + std::string(60, 'a' + i % 26) + "\n";
  const std::string local = home + "/paste.txt";
  std::ofstream(local) << text;
  chmod(home.c_str(), 0777);  // the test user writes the copy here
  const std::string remote = home + "/pasted.txt";

  Start("-nologo");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  PromptedLogin();
  RunCommand("echo ready-$((2*3))", "ready-6");
  RunCommand("stty -echo; cat > " + remote + "; stty echo; echo written-$((3*3))", "");
  talvine::e2e::Run(pane.Command() + " load-buffer " + Quote(local) + " \\; paste-buffer -t e2e");
  pane.Keys("C-d");
  ASSERT_TRUE(pane.WaitFor("written-9")) << pane.Capture();
  const std::string sum = "sha256sum < ";
  EXPECT_EQ(talvine::e2e::Run(sum + Quote(remote)), talvine::e2e::Run(sum + Quote(local)));
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
}

TEST_F(Ssh2EndToEnd, HugePasteIntoASleepingProgramLeavesTheUiFreeAndArrivesWhole) {
  // About 20 MiB of lines, pasted (bracketed) into a program that reads
  // only after a while: the server's window fills long before the end.
  const std::string local = home + "/big.txt";
  talvine::e2e::Run("head -c 15728640 /dev/urandom | base64 -w 76 > " + Quote(local));
  struct stat info {};
  ASSERT_EQ(stat(local.c_str(), &info), 0);
  const std::string size = std::to_string(info.st_size);
  chmod(home.c_str(), 0777);  // the test user writes its result here
  const std::string result = home + "/sum.txt";

  Start("-nologo");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  PromptedLogin();
  RunCommand("echo first-$((2*3))", "first-6");
  // A second session; the host key is known by now.
  Connect("ssh2:127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_TRUE(pane.WaitFor("User name for")) << pane.Capture();
  pane.Line(kSshTestUser);
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  RunCommand("echo second-$((3*3))", "second-9");

  pane.Keys("M-F1");
  ASSERT_TRUE(pane.WaitFor("first-6")) << pane.Capture();
  // The program reads only once the test says so (the file "go").
  const std::string go = home + "/go";
  pane.Line("stty -echo; while [ ! -e " + go + " ]; do sleep 0.2; done; head -c " + size + " | sha256sum > " + result +
            "; stty echo; echo done-$((4*4))");
  talvine::e2e::Run(pane.Command() + " load-buffer " + Quote(local) + " \\; paste-buffer -p -t e2e");
  // While the paste waits for the sleeping program, the other session
  // answers.
  pane.Keys("M-F2");
  RunCommand("echo during-$((6*7))", "during-42");
  EXPECT_NE(access(result.c_str(), F_OK), 0) << "the first program should still be waiting";
  std::ofstream(go).close();
  pane.Keys("M-F1");
  // 20 MiB through a busy machine: minutes at worst.
  bool done = false;
  for (int i = 0; i < 5 && !done; ++i) done = pane.WaitFor("done-16");
  ASSERT_TRUE(done) << pane.Capture() << peer.Log();
  std::string sum = talvine::e2e::Run("cat " + Quote(result));
  std::string want = talvine::e2e::Run("sha256sum < " + Quote(local));
  EXPECT_EQ(sum, want);
}

}  // namespace
