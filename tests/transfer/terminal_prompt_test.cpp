// The copy command's questions on the controlling terminal: a hidden answer
// is kept only when later logins need it (SSH1), and once it is no longer
// needed no copy of it is left in the process's memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/memory_scan.h"
#include "foundation/secret.h"
#include "transfer/terminal_prompt.h"

namespace talvine::test {
namespace {

// Longer than a string keeps in itself, so that it lives on the heap.
constexpr char kSecret[] = "Kx9vQ2mZ7pL4wR8tN3hJ6bF1dS5yG0cVe7Wq";
// Answered first, so that every library call on the way is bound before
// the secret comes (binding saves registers on the stack).
constexpr char kWarmUp[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

bool EchoOff(int master) {
  termios modes{};
  return tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `body` in a child whose controlling terminal is a fresh
// pseudo-terminal and types each of `answers` there at the next hidden
// "Password: " question; the child's exit status.
int WithTerminal(const std::function<int()>& body, const std::vector<const char*>& answers) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  std::string shown;
  auto questions = [&] {
    char buffer[256];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    size_t count = 0;
    for (size_t at = 0; (at = shown.find("Password: ", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (size_t i = 0; i < answers.size(); ++i) {
    // Typed only once echo is off for this question: switching it off
    // drops what waits.
    if (!WaitUntil([&] { return questions() > i && EchoOff(master); })) break;
    const std::string line = std::string(answers[i]) + "\n";
    if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
  }
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    questions();  // the child's output must not fill the terminal
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks for a hidden answer; whether it was `expected`. The answer is wiped.
bool Ask(TTerminalStringReader& reader, const char* expected) {
  reader.BeginReadLine(false, nullptr, "%s", "Password: ");
  std::string line = reader.ReadLine();
  const bool right = line == expected;
  WipeSecretText(line);
  return right;
}

TEST(TerminalPrompt, AnAnswerNotKeptLeavesNoCopyBehind) {
  const int status = WithTerminal(
      [] {
        TTerminalStringReader reader;
        if (!Ask(reader, kWarmUp) || !Ask(reader, kSecret)) return 1;
        return MemoryHoldsPartOf(kSecret) ? 2 : 0;
      },
      {kWarmUp, kSecret});
  EXPECT_EQ(status, 0) << "1: a wrong answer, 2: a copy is left";
}

// Over SSH1 every command logs in afresh: the answer is kept for them,
// and wiped with the reader.
TEST(TerminalPrompt, AnAnswerKeptForLaterLoginsIsWipedAtTheEnd) {
  const int status = WithTerminal(
      [] {
        {
          TTerminalStringReader reader;
          reader.KeepAnswers();
          if (!Ask(reader, kWarmUp) || !Ask(reader, kSecret)) return 1;
          if (!MemoryHoldsPartOf(kSecret)) return 3;
          reader.ReuseAnswers();
          if (!Ask(reader, kSecret)) return 4;  // given again without asking
        }
        return MemoryHoldsPartOf(kSecret) ? 2 : 0;
      },
      {kWarmUp, kSecret});
  EXPECT_EQ(status, 0) << "1: a wrong answer, 2: a copy is left, 3: nothing kept, 4: asked again";
}

}  // namespace
}  // namespace talvine::test
