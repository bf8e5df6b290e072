/*
 * Asks questions on /dev/tty, opening it afresh for each prompt and each read, and can keep
 * answers in a map keyed by the formatted prompt so that a repeated question is answered without
 * asking. When echo is off it saves the terminal's modes in file-level state before clearing ECHO.
 * RestoreTerminalModes can then put them back if the process is interrupted mid-answer, and
 * ReadLine puts them back itself on a normal return.
 */
#include "transfer/terminal_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include <openssl/crypto.h>

#include "foundation/exception.h"
#include "foundation/secret.h"

namespace talvine {

namespace {

// The modes to put back while an answer is read without echo; only the
// terminal of this process is concerned.
struct termios savedModes;
// -1 means no hidden read is in progress, so RestoreTerminalModes then does nothing.
volatile int savedFd = -1;

}  // namespace

bool TTerminalStringReader::Available() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void TTerminalStringReader::BeginReadLine(bool wantEcho, const std::vector<std::string>*, const char* format, ...) {
  echo = wantEcho;
  va_list args;
  va_start(args, format);
  prompt = FormatTextV(format, args);
  va_end(args);
  // When reuse is on, a question already answered is not shown again, and ReadLine returns the
  // kept answer.
  if (reuse && answers.count(prompt) != 0) return;
  const int fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  if (::write(fd, prompt.data(), prompt.size()) < 0) {
    // Nothing to do: the answer read next fails the same way.
  }
  ::close(fd);
}

TTerminalStringReader::~TTerminalStringReader() {
  for (auto& [question, answer] : answers) WipeSecretText(answer);
}

std::string TTerminalStringReader::ReadLine() {
  if (reuse) {
    auto known = answers.find(prompt);
    if (known != answers.end()) return known->second;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string();
  struct termios modes {};
  // Echo is hidden only when the terminal's modes could be read; otherwise the answer is read with
  // echo on.
  const bool hide = !echo && tcgetattr(fd, &modes) == 0;
  if (hide) {
    savedModes = modes;
    savedFd = fd;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    modes.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &modes);
  }
  std::string line;
  line.reserve(kMaxAnswer);
  char c = 0;
  while (line.size() < kMaxAnswer) {
    const ssize_t n = ::read(fd, &c, 1);
    // Reading stops at a newline, carriage return, end of file or error; an answer reaching
    // kMaxAnswer characters is cut there.
    if (n <= 0 || c == '\n' || c == '\r') break;
    line += c;
  }
  OPENSSL_cleanse(&c, sizeof c);
  if (hide) {
    // The modes go back before savedFd is cleared, so an interrupt at any moment still finds them
    // to restore.
    tcsetattr(fd, TCSAFLUSH, &savedModes);
    savedFd = -1;
    if (::write(fd, "\n", 1) < 0) {
      // The line feed only tidies the screen.
    }
  }
  ::close(fd);
  if (keep) {
    // Replacing a kept answer wipes the old text before the new one is stored.
    std::string& kept = answers[prompt];
    WipeSecretText(kept);
    kept = line;
  }
  return line;
}

void RestoreTerminalModes() {
  const int fd = savedFd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &savedModes);
}

}  // namespace talvine
