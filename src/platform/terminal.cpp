#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvine {

namespace {

// Mouse button-event tracking with SGR reports, bracketed paste, the
// alternate screen, and the title saved on the terminal's title stack.
// Keys: kitty's "disambiguate" flag pushed on the alternate screen's own
// stack (popped before leaving it) and xterm's modifyOtherKeys 2 (put back
// to the terminal's own setting), so that a terminal that has them reports
// Alt+key and Esc apart; terminals without them ignore both.
constexpr char kEnter[] =
    "\x1b[22;0t\x1b[?1049h\x1b[>1u\x1b[>4;2m\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[H\x1b[2J";
constexpr char kLeave[] =
    "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[>4m\x1b[<u\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l\x1b[23;0t";

struct termios saved_modes;
std::atomic<bool> active{false};
int resize_pipe[2] = {-1, -1};
bool handlers_installed = false;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteRaw(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OnEndSignal(int) {
  RestoreTerminal();
  _exit(0);
}

void OnFatalSignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnResize(int) {
  const int saved = errno;
  if (resize_pipe[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(resize_pipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

void InstallHandlers(bool signals) {
  if (handlers_installed) return;
  handlers_installed = true;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnEndSignal;
  for (int sig : kEndSignals)
    if (sig != SIGINT || signals) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  ResizeHandle();
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

bool TerminalSpeaksUtf8() {
  // The first of these that is set decides, as for the C library. Without
  // a locale (or with C/POSIX) the terminal is taken to speak UTF-8, as the
  // screen is written in it.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text(value);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "c" || text == "posix") return true;
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return true;
}

bool HaveTerminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool BeginTerminal(bool signals) {
  if (active.load()) return true;
  if (tcgetattr(STDIN_FILENO, &saved_modes) != 0) return false;
  InstallHandlers(signals);
  static bool at_exit = false;
  if (!at_exit) at_exit = std::atexit(RestoreTerminal) == 0;
  struct termios raw = saved_modes;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  if (!signals) raw.c_lflag &= ~ISIG;
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active.store(true);
  // Keys typed before Talvine took the terminal stay queued for it; at the
  // restore what is left unread (mouse reports) is thrown away instead.
  tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  WriteRaw(kEnter, sizeof kEnter - 1);
  return true;
}

void RestoreTerminal() {
  if (!active.exchange(false)) return;
  WriteRaw(kLeave, sizeof kLeave - 1);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_modes);
}

bool TerminalActive() { return active.load(); }

void WriteTerminal(std::string_view bytes) { WriteRaw(bytes.data(), bytes.size()); }

TTerminalSize TerminalSize() {
  struct winsize ws {};
  TTerminalSize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
  }
  return size;
}

int ResizeHandle() {
  if (resize_pipe[0] < 0 && pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) resize_pipe[0] = resize_pipe[1] = -1;
  return resize_pipe[0];
}

bool ConsumeResize() {
  char buf[64];
  bool any = false;
  while (resize_pipe[0] >= 0 && read(resize_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

void TerminalHangUp() {
  RestoreTerminal();
  _exit(0);
}

}  // namespace talvine
