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
  // From now on a question asked before gets the answer given then: the
  // copy command opens a connection per remote command, and the user
  // answers once, for the first.
  void KeepAnswers() { reuse = true; }
  ~TTerminalStringReader() override;

 private:
  bool echo = true;
  bool reuse = false;
  std::string prompt;
  std::map<std::string, std::string> answers;  // held in memory only, wiped
};

// Puts the terminal's modes back (after Ctrl+C during a hidden answer).
void RestoreTerminalModes();

}  // namespace talvine
