#include "keygen/keygen_prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iterator>

#include "foundation/messages.h"

namespace talvine {

namespace {

// Longer answers are cut here; the rest of the line is still consumed.
constexpr size_t kMaxAnswer = 1024;

// Reads byte by byte so that nothing beyond the line is taken from a pipe
// that holds the next answers as well. False when the input ended before
// a line: with no one left to answer, the question fails.
bool ReadLineInto(std::string& line) {
  char c = 0;
  bool any = false;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    if (line.size() < kMaxAnswer) line += c;
  }
  c = 0;
  return any;
}

// The terminal's modes while a pass-phrase is typed without echo: put back
// when the user breaks off with Ctrl+C (or the tool is stopped), so the
// shell they return to echoes again.
struct termios hiddenSaved;

void RestoreAndDie(int signalNumber) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &hiddenSaved);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void ShowPrompt(const std::string& prompt, FILE* shownOn) {
  std::fputs(prompt.c_str(), shownOn);
  std::fflush(shownOn);
}

}  // namespace

std::string KeygenReadLine(const std::string& prompt, FILE* shownOn) {
  ShowPrompt(prompt, shownOn);
  std::string line;
  if (!ReadLineInto(line)) RAISE_MSG(KEYGEN_ERROR_NO_ANSWER);
  return line;
}

SshSecret KeygenReadSecret(const std::string& prompt, FILE* shownOn) {
  struct termios saved {};
  const bool hide = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  struct sigaction previous[std::size(kBreakSignals)] {};
  if (hide) {
    hiddenSaved = saved;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndDie;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &restore, &previous[i]);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Shown only once echo is off: an answer typed as soon as the prompt
  // appears is neither echoed nor flushed away.
  ShowPrompt(prompt, shownOn);
  SshSecret answer;
  std::string line;
  line.reserve(kMaxAnswer + 1);
  const bool answered = ReadLineInto(line);
  answer.Assign(line);
  WipeSecretText(line);
  if (hide) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) sigaction(kBreakSignals[i], &previous[i], nullptr);
    std::fputs("\n", shownOn);  // the user's Enter was not echoed
    std::fflush(shownOn);
  }
  if (!answered) RAISE_MSG(KEYGEN_ERROR_NO_ANSWER);
  return answer;
}

bool KeygenPassphraseAcceptable(const std::string& passphrase) {
  if (passphrase.empty()) return true;
  if (passphrase.size() < 5) {
    std::printf("%s\n", FORMAT_MSG(AUTHFILE_ERROR_SHORT_PASSPHRASE, static_cast<int>(passphrase.size())).c_str());
    return false;
  }
  bool lettersOnly = true;
  for (unsigned char c : passphrase) lettersOnly &= std::isalpha(c) != 0;
  if (lettersOnly) {
    std::printf("%s\n", MSG(AUTHFILE_ERROR_SIMPLE_PASSPHRASE));
    return false;
  }
  return true;
}

SshSecret KeygenAskNewPassphrase(bool secondTime) {
  while (true) {
    SshSecret first =
        KeygenReadSecret(secondTime ? MSG(KEYGEN_ENTER_NEW_PASSWORD_SECOND_TIME) : MSG(KEYGEN_ENTER_NEW_PASSWORD));
    secondTime = true;
    if (!KeygenPassphraseAcceptable(first.Text())) continue;
    SshSecret again = KeygenReadSecret(MSG(KEYGEN_ENTER_NEW_PASSWORD_AGAIN));
    if (first.Text() == again.Text()) return first;
    std::fputs(MSG(KEYGEN_ERROR_PASSWORDS_NOT_MATCH), stdout);
  }
}

}  // namespace talvine
