// Runs the console driver in a tmux pane of fixed size and checks what a
// person would see: coloured text, the taskbar, a screen switch, a mouse
// selection copied (also to tmux's clipboard through OSC 52), and the
// terminal as it was after the program ends, also when it is terminated.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tmux_pane.h"

namespace {

using talvine::e2e::TTmuxPane;

class Tmux : public TTmuxPane {
 public:
  Tmux() : TTmuxPane("talvine-e2e"), pid_file("/tmp/" + socket + ".pid") {}
  ~Tmux() { std::remove(pid_file.c_str()); }

  void Start() {
    const std::string driver = std::string(TALVINE_BINARY_DIR) + "/tests/e2e/console_driver";
    const std::string script = "echo before-marker; s1=$(stty -g); " + driver + " " + pid_file +
                               "; rc=$?; s2=$(stty -g); [ \"$s1\" = \"$s2\" ] && echo modes-restored; "
                               "echo exit=$rc; sleep 600";
    TTmuxPane::Start(script);
    talvine::e2e::Run(Command() + " set-option -g set-clipboard on");
  }
  int DriverPid() const {
    std::ifstream in(pid_file);
    int pid = 0;
    in >> pid;
    return pid;
  }

  std::string pid_file;
};

TEST(ConsoleEndToEnd, ColoursSwitchSelectionAndRestore) {
  Tmux tmux;
  tmux.Start();
  // The taskbar on the last row, in UTF-8 from the console code page.
  ASSERT_TRUE(tmux.WaitUntil([](const std::string& screen) {
    return screen.find("Selectable words here") != std::string::npos &&
           screen.find("\xe2\x96\xa0 one \xe2\x96\x93 two") != std::string::npos;
  })) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("before-marker"), std::string::npos) << "the alternate screen is not in use";

  // Light red (bright red) title, yellow on blue line.
  const std::string coloured = tmux.Capture(true);
  EXPECT_NE(coloured.find("91m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;

  tmux.Keys("M-n");
  EXPECT_TRUE(tmux.WaitUntil([](const std::string& screen) {
    return screen.find("Screen TWO") != std::string::npos && screen.find("Screen ONE") == std::string::npos &&
           screen.find("\xe2\x96\x93 one \xe2\x96\xa0 two") != std::string::npos;
  })) << tmux.Capture();
  tmux.Keys("M-n");
  ASSERT_TRUE(tmux.WaitFor("Screen ONE")) << tmux.Capture();

  tmux.Keys("-l xyz");
  ASSERT_TRUE(tmux.WaitFor("xyz")) << tmux.Capture();

  // Drag over "Selectable" on row 3 with the left button.
  tmux.Bytes("\x1b[<0;1;3M\x1b[<32;5;3M\x1b[<32;10;3M\x1b[<0;10;3m");
  ASSERT_TRUE(tmux.WaitFor("Copied: [Selectable]")) << tmux.Capture();
  EXPECT_TRUE(TTmuxPane::Poll([&] { return tmux.Buffer() == "Selectable"; })) << tmux.Buffer();

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("exit=0")) << tmux.Capture();
  const std::string after = tmux.Capture();
  EXPECT_NE(after.find("before-marker"), std::string::npos) << after;
  EXPECT_NE(after.find("modes-restored"), std::string::npos) << after;
  EXPECT_EQ(after.find("Selectable words"), std::string::npos) << after;
}

TEST(ConsoleEndToEnd, TerminatedProgramRestoresTheTerminal) {
  Tmux tmux;
  tmux.Start();
  ASSERT_TRUE(tmux.WaitFor("Selectable words here")) << tmux.Capture();
  const int pid = tmux.DriverPid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  ASSERT_TRUE(tmux.WaitFor("exit=")) << tmux.Capture();
  const std::string after = tmux.Capture();
  EXPECT_NE(after.find("modes-restored"), std::string::npos) << after;
  EXPECT_NE(after.find("before-marker"), std::string::npos) << after;
}

// The terminal goes away under the running program (its window is closed):
// the program ends by itself, cleanly, and does not spin.
TEST(ConsoleEndToEnd, HangUpEndsTheProgram) {
  const std::string driver = std::string(TALVINE_BINARY_DIR) + "/tests/e2e/console_driver";
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(driver.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Read until the first screen has been drawn.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find("Selectable") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  ASSERT_NE(seen.find("Selectable"), std::string::npos);
  close(master);
  int status = 0;
  pid_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done == 0 && std::chrono::steady_clock::now() < end) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
  ASSERT_EQ(done, pid) << "the program did not end after the hang-up";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
