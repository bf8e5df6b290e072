// Questions of the copy command (passwords, pass-phrases, host keys) asked
// on the controlling terminal, since standard input and output may be
// files or pipes.
#pragma once

#include <map>
#include <string>

#include "session/string_reader.h"

namespace talvine {

class TTerminalStringReader : public TSessionStringReader {
 public:
  // True when the process has a terminal to ask on.
  static bool Available();

  void BeginReadLine(bool echo, const std::vector<std::string>* history, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  std::string ReadLine() override;
  std::string ReadLineOrQuit() override { return ReadLine(); }

 private:
  bool echo = true;
};

// Puts the terminal's modes back (after Ctrl+C during a hidden answer).
void RestoreTerminalModes();

}  // namespace talvine
