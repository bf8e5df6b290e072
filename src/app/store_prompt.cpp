#include "app/store_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/exception.h"
#include "keygen/keygen_prompt.h"

namespace talvine {

namespace {

class TTerminalOutput {
 public:
  TTerminalOutput() {
    if (isatty(STDIN_FILENO)) {
      const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 && (stream = fdopen(fd, "w")) == nullptr) ::close(fd);
    }
    owned = stream != nullptr;
    if (!owned) stream = stderr;
  }
  ~TTerminalOutput() {
    if (owned) std::fclose(stream);
  }
  TTerminalOutput(const TTerminalOutput&) = delete;
  TTerminalOutput& operator=(const TTerminalOutput&) = delete;
  FILE* Stream() const { return stream; }

 private:
  FILE* stream = nullptr;
  bool owned = false;
};

// An answer read from a pipe was not echoed: the prompt's line is ended
// here so that what follows starts on a line of its own.
void EndPromptLine(FILE* stream) {
  if (isatty(STDIN_FILENO)) return;
  std::fputs("\n", stream);
  std::fflush(stream);
}

}  // namespace

SshSecret AskStorePassword(const std::string& prompt) {
  TTerminalOutput out;
  SshSecret answer = KeygenReadSecret(prompt, out.Stream());
  EndPromptLine(out.Stream());
  return answer;
}

bool AskStoreYesNo(const std::string& prompt) {
  TTerminalOutput out;
  std::string answer;
  try {
    answer = KeygenReadLine(prompt, out.Stream());
  } catch (const TException&) {
    // No one to answer: the default.
  }
  EndPromptLine(out.Stream());
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TellOnTerminal(const std::string& text) {
  TTerminalOutput out;
  std::fputs(text.c_str(), out.Stream());
  std::fflush(out.Stream());
}

}  // namespace talvine
