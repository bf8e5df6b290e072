// Questions of the copy command (passwords, pass-phrases, host keys) asked
// on the controlling terminal, since standard input and output may be
// files or pipes.
#pragma once

#include <map>
#include <string>

#include "foundation/string_reader.h"

namespace talvine {

class TTerminalStringReader : public TSessionStringReader {
 public:
  // True when the process has a terminal to ask on.
  static bool Available();

  void BeginReadLine(bool echo, const std::vector<std::string>* history, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  std::string ReadLine() override;
  std::string ReadLineOrQuit() override { return ReadLine(); }
  // From now on answers are kept, in memory only, until the reader goes:
  // over SSH1 the copy command logs in afresh for every remote command,
  // and the user answers once, for the first. Otherwise no answer
  // outlives the string ReadLine returns.
  void KeepAnswers() { keep = true; }
  // From now on a question asked before gets the answer kept then.
  void ReuseAnswers() { reuse = true; }
  ~TTerminalStringReader() override;

 private:
  // Longer answers are cut: a line is read into storage of this size,
  // never moved, so that no partial copy is left behind in freed memory.
  static constexpr size_t kMaxAnswer = 4096;

  bool echo = true;
  bool keep = false;
  bool reuse = false;
  std::string prompt;
  std::map<std::string, std::string> answers;  // wiped when replaced and at the end
};

// Puts the terminal's modes back (after Ctrl+C during a hidden answer).
void RestoreTerminalModes();

}  // namespace talvine
