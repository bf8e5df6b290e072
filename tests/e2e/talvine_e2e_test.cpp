// The interactive program in a tmux pane, against a shell served over raw
// TCP by socat: the connect prompt, several sessions and the keys that
// switch and close them, the errors a user meets, the STD console style,
// writing the configuration, and the terminal as it was at the end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using talvine::test::SpawnListener;
using talvine::test::TRefusingPort;

const char kCurrentMark[] = "\xe2\x96\xa0";  // the full block, as tmux shows it
const char kOtherMark[] = "\xe2\x96\x93";    // the shaded block

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class TalvineEndToEnd : public ::testing::Test {
 protected:
  TalvineEndToEnd() : pane("talvine-app-e2e") {
    char dir[] = "/tmp/talvine-e2e-home-XXXXXX";
    home = mkdtemp(dir);
    // A home given a "-cfg=" file is not seeded: it gets the shipped termcap.
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
    socat = SpawnListener(
        [](int port) {
          const pid_t pid = fork();
          if (pid == 0) {
            setpgid(0, 0);
            const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
            execlp("socat", "socat", listen.c_str(), "EXEC:bash --norc -i,pty,stderr,setsid,sigint,sane",
                   static_cast<char*>(nullptr));
            _exit(127);
          }
          setpgid(pid, pid);
          return pid;
        },
        shell_port, home, "/dev/null", "the socat shell host");
  }
  ~TalvineEndToEnd() override {
    if (socat > 0) {
      kill(-socat, SIGTERM);
      waitpid(socat, nullptr, 0);
    }
    talvine::e2e::Run("rm -rf " + Quote(home));
  }
  std::string Shell() const { return "raw:127.0.0.1:" + std::to_string(shell_port); }
  std::string Config(const std::string& text) const {
    const std::string path = home + "/test.ini";
    std::ofstream(path) << text;
    return "-cfg=" + path;
  }
  // Runs talvine with `args`; before and after it the pane shows markers
  // and whether the terminal's modes are as they were.
  void Start(const std::string& args, int columns = 100) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    pane.Start("printf '\\033]2;before-title\\007'; echo before-marker; s1=$(stty -g); TALVINE_HOME=" + Quote(home) +
                   " " + talvine + " " + args +
                   "; rc=$?; s2=$(stty -g); [ \"$s1\" = \"$s2\" ] && echo modes-restored; echo exit=$rc; sleep 600",
               columns, 30);
    talvine::e2e::Run(pane.Command() + " set -g monitor-bell on \\; set -g bell-action any \\; set-hook -g alert-bell " +
                      Quote("run-shell " + Quote("echo bell >> " + home + "/bells")));
  }
  int Bells() const {
    std::ifstream in(home + "/bells");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }
  bool WaitForBells(int count) const {
    return talvine::test::WaitFor([&] { return Bells() >= count; });
  }
  // Alt+A and the host typed at the connect prompt; waits for the shell.
  void Connect(const std::string& host) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(host);
  }
  void RunCommand(const std::string& command, const std::string& expected) {
    pane.Line(command);
    ASSERT_TRUE(pane.WaitFor(expected)) << pane.Capture();
  }
  void QuitFromMainScreen() {
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit")) << pane.Capture();
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
    const std::string after = pane.Capture();
    EXPECT_NE(after.find("before-marker"), std::string::npos) << after;
    EXPECT_NE(after.find("modes-restored"), std::string::npos) << after;
    EXPECT_EQ(after.find("Press Esc to quit"), std::string::npos) << after;
    EXPECT_EQ(pane.Title(), "before-title\n");
  }

  TTmuxPane pane;
  std::string home;
  int shell_port = 0;
  pid_t socat = -1;
};

TEST_F(TalvineEndToEnd, ConnectPromptSessionsSwitchingAndClosing) {
  Start("-nologo");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("before-marker"), std::string::npos) << "the alternate screen is not in use";

  Connect(Shell());
  RunCommand("echo first-$((6*7))", "first-42");
  EXPECT_EQ(pane.Title(), "Talvine - (1): " + Shell() + "\n");
  EXPECT_NE(pane.Capture().find(std::string(kCurrentMark) + " " + Shell()), std::string::npos) << pane.Capture();

  Connect(Shell());
  RunCommand("echo second-$((7*8))", "second-56");
  EXPECT_EQ(pane.Capture().find("first-42"), std::string::npos) << "each session has its own screen";
  EXPECT_NE(pane.Capture().find(std::string(kOtherMark) + " " + Shell() + " " + kCurrentMark), std::string::npos)
      << pane.Capture();

  const struct {
    const char* key;
    const char* shows;
    const char* hidden;
    const char* title;
  } switches[] = {
      {"M-F1", "first-42", "second-56", "(1)"},
      {"M-F2", "second-56", "first-42", "(2)"},
      {"M-n", "first-42", "second-56", "(1)"},
      {"M-p", "second-56", "first-42", "(2)"},
      {"M-n", "first-42", "second-56", "(1)"},
  };
  for (const auto& s : switches) {
    pane.Keys(s.key);
    // The other screen's text is gone once the switch has been drawn whole.
    ASSERT_TRUE(pane.WaitUntil([&](const std::string& screen) {
      return screen.find(s.shows) != std::string::npos && screen.find(s.hidden) == std::string::npos;
    })) << s.key << "\n" << pane.Capture();
    EXPECT_NE(pane.Title().find(s.title), std::string::npos) << s.key << " " << pane.Title();
  }

  // An empty connect prompt returns to the session that was current.
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitForGone("first-42")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("first-42")) << pane.Capture();
  EXPECT_NE(pane.Title().find("(1)"), std::string::npos) << pane.Title();

  const int bells = Bells();
  pane.Keys("M-F3");
  EXPECT_TRUE(WaitForBells(bells + 1));
  EXPECT_NE(pane.Capture().find("first-42"), std::string::npos);

  // The close question: N resumes with the screen intact, Y closes.
  pane.Keys("M-x");
  ASSERT_TRUE(pane.WaitUntil([](const std::string& screen) {
    return screen.find("Close this session (Y/N)?") != std::string::npos &&
           screen.find("first-42") == std::string::npos;
  })) << pane.Capture();
  pane.Keys("n");
  ASSERT_TRUE(pane.WaitFor("first-42")) << pane.Capture();
  RunCommand("echo still-$((2+3))", "still-5");

  pane.Keys("M-x");
  ASSERT_TRUE(pane.WaitFor("Close this session (Y/N)?")) << pane.Capture();
  pane.Keys("y");
  ASSERT_TRUE(pane.WaitFor("second-56")) << pane.Capture();
  EXPECT_EQ(pane.Title(), "Talvine - (1): " + Shell() + "\n");

  // The shell's own end closes the last session.
  pane.Line("exit");
  QuitFromMainScreen();
}

TEST_F(TalvineEndToEnd, RefusedPortShowsTheErrorUntilEnter) {
  const TRefusingPort port;
  const int refused = port.Port();
  ASSERT_GT(refused, 0);
  Start("-nologo raw:127.0.0.1:" + std::to_string(refused));
  ASSERT_TRUE(pane.WaitFor("Press Enter to close...")) << pane.Capture();
  const std::string shown = pane.Capture();
  EXPECT_NE(shown.find("Exception."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Cannot connect to 127.0.0.1, port " + std::to_string(refused)), std::string::npos) << shown;
  EXPECT_NE(shown.find("Connection refused"), std::string::npos) << shown;
  pane.Keys("x");
  pane.Keys("M-x");
  pane.Keys("Enter");
  QuitFromMainScreen();
}

TEST_F(TalvineEndToEnd, WaitAfterCloseKeepsTheScreenUntilEnter) {
  Start(Config("WAIT_AFTER_CLOSE = 1\n") + " " + Shell());
  // Keys typed before Talvine has the terminal are the terminal's to drop.
  ASSERT_TRUE(pane.WaitFor("bash")) << pane.Capture();
  RunCommand("echo bye-$((3*3))", "bye-9");
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Enter to close...")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("bye-9"), std::string::npos);
  pane.Keys("Enter");
  QuitFromMainScreen();
}

TEST_F(TalvineEndToEnd, StdStyleFillsTwelveSessions) {
  // Wide enough for the taskbar's twelve entries.
  Start(Config("CONSOLE = STD\n") + " " + Shell() + " " + Shell(), 220);
  ASSERT_TRUE(pane.WaitUntil([&](const std::string& s) { return Count(s, " none") == 10 && Count(s, Shell()) == 2; }))
      << pane.Capture();
  EXPECT_EQ(pane.Title(), "Talvine - (1): " + Shell() + "\n");
  // A connect-prompt session opens a host in its own screen.
  pane.Keys("M-F3");
  // The prompt names its screen: the main screen is 0, the two hosts 1 and 2.
  ASSERT_TRUE(pane.WaitFor("(3) Connect to:")) << pane.Capture();
  pane.Line(Shell());
  RunCommand("echo third-$((5*5))", "third-25");
  EXPECT_TRUE(pane.WaitUntil([](const std::string& s) { return Count(s, " none") == 9; })) << pane.Capture();
}

TEST_F(TalvineEndToEnd, AltKWritesAPrivateConfigurationThatLoadsAgain) {
  Start(Config("DEFINE_HOST shell {\nADDRESS = " + Shell() + "\nPASSWORD = hunter2\n}\n") + " -nologo");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit")) << pane.Capture();
  pane.Keys("M-k");
  const std::string written = home + "/ta.ini";
  ASSERT_TRUE(talvine::test::WaitFor(
      [&] { return talvine::test::ReadText(written).find("DEFINE_HOST shell") != std::string::npos; }));
  struct stat st {};
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(written);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("DEFINE_HOST shell"), std::string::npos);
  EXPECT_EQ(text.str().find("hunter2"), std::string::npos);
  // The section opens by its name from the written file.
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0"));
  pane.Keys("C-c");
  TTmuxPane again("talvine-app-e2e");
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  again.Start("TALVINE_HOME=" + Quote(home) + " " + talvine + " -nologo -cfg=" + Quote(written) + " shell", 100, 30);
  ASSERT_TRUE(again.WaitFor("bash")) << again.Capture();
  again.Line("echo loaded-$((4*4))");
  ASSERT_TRUE(again.WaitFor("loaded-16")) << again.Capture();
}

TEST_F(TalvineEndToEnd, SingleInstanceEndsASecondStart) {
  const std::string cfg = Config("SINGLE_INSTANCE = 1\n");
  Start(cfg + " -nologo");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit")) << pane.Capture();
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  TTmuxPane second("talvine-app-e2e");
  second.Start("TALVINE_HOME=" + Quote(home) + " " + talvine + " " + cfg + "; echo second-exit=$?; sleep 600");
  ASSERT_TRUE(second.WaitFor("second-exit=0")) << second.Capture();
  EXPECT_NE(second.Capture().find("Talvine is already running"), std::string::npos) << second.Capture();
  QuitFromMainScreen();
}

// An error in the main body is printed on the terminal as it was, and
// Talvine waits for Enter before it ends.
TEST_F(TalvineEndToEnd, MainBodyErrorWaitsForEnter) {
  // The single-instance lock cannot be a directory.
  ASSERT_EQ(mkdir((home + "/Talvine.lock").c_str(), 0700), 0);
  Start(Config("") + " -nologo");
  ASSERT_TRUE(pane.WaitFor("Press Enter to close.")) << pane.Capture();
  const std::string shown = pane.Capture();
  EXPECT_NE(shown.find("Exception.\nUnable to create file mapping"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("exit="), std::string::npos);
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("modes-restored"), std::string::npos) << pane.Capture();
}

}  // namespace

// A store in the home: the password is asked, the configuration comes from
// the store, and the host's full log is written inside it, never in the
// clear in the home; -store-export gives both back.
TEST_F(TalvineEndToEnd, StorageModeReadsTheConfigurationAndKeepsTheLogInTheStore) {
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  const std::string ini = "DEFINE_HOST shell {\nADDRESS = " + Shell() + "\nLOG_FILE = full:shell.log\n}\n";
  std::ofstream(home + "/Talvine.ini") << ini;
  talvine::e2e::Run("printf 'store-pw\\nstore-pw\\n' | TALVINE_HOME=" + Quote(home) + " " + talvine + " -store-init");
  struct stat st {};
  ASSERT_EQ(stat((home + "/Talvine.sge").c_str(), &st), 0);
  // Without the store's copy the host "shell" would be unknown.
  std::ofstream(home + "/Talvine.ini", std::ios::trunc) << "\n";

  Start("-nologo shell");
  ASSERT_TRUE(pane.WaitFor("Password of the encrypted store")) << pane.Capture();
  pane.Line("store-pw");
  ASSERT_TRUE(pane.WaitFor("bash")) << pane.Capture();
  RunCommand("echo logged-$((6*7))", "logged-42");
  pane.Line("exit");
  QuitFromMainScreen();
  EXPECT_NE(stat((home + "/logs/shell.log").c_str(), &st), 0);
  EXPECT_NE(stat((home + "/shell.log").c_str(), &st), 0);
  std::ifstream store(home + "/Talvine.sge", std::ios::binary);
  std::stringstream storeBytes;
  storeBytes << store.rdbuf();
  EXPECT_EQ(storeBytes.str().find("logged-42"), std::string::npos);

  const std::string out = home + "/exported";
  talvine::e2e::Run("printf 'store-pw\\n' | TALVINE_HOME=" + Quote(home) + " " + talvine + " -store-export " +
                    Quote(out));
  std::ifstream config(out + "/Talvine.ini"), log(out + "/logs/shell.log");
  std::stringstream configText, logText;
  configText << config.rdbuf();
  logText << log.rdbuf();
  EXPECT_EQ(configText.str(), ini);
  EXPECT_EQ(logText.str().find("#\n# Local session started at"), 0u) << logText.str();
  EXPECT_NE(logText.str().find("logged-42"), std::string::npos) << logText.str();
  EXPECT_NE(logText.str().find("# Local session ended at"), std::string::npos) << logText.str();
}
