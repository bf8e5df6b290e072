// The controlling terminal on standard input/output: raw mode, the
// alternate screen, mouse and paste reporting, and putting all of it back on
// every way out (normal end, exceptions, SIGTERM, SIGHUP, SIGINT where it
// ends the program, fatal signals).
#pragma once

#include <string_view>

namespace talvine {

struct TTerminalSize {
  int columns = -1;
  int rows = -1;
};

// True when standard input and output are both terminals.
bool HaveTerminal();

// Whether the terminal's input is UTF-8 (the locale says so, or names no
// character set); otherwise it sends bytes of an 8-bit character set.
bool TerminalSpeaksUtf8();

// Takes the terminal over. With `signals` on, Ctrl+C, Ctrl+\ and Ctrl+Z
// keep their terminal meaning (the program ends at Ctrl+C); otherwise they
// arrive as keys. Idempotent. False (errno set) when standard input is not
// a terminal.
bool BeginTerminal(bool signals);
// Puts the terminal back as it was found. Idempotent and async-signal-safe.
void RestoreTerminal();
bool TerminalActive();

// Writes everything (retrying short writes); a gone terminal drops it.
void WriteTerminal(std::string_view bytes);

TTerminalSize TerminalSize();

// A descriptor that becomes readable when the terminal's size changed;
// ConsumeResize reads it empty and says whether a change was pending.
int ResizeHandle();
bool ConsumeResize();

// The terminal went away: restore what can be restored and end the process.
[[noreturn]] void TerminalHangUp();

}  // namespace talvine
