// The one way any layer asks the user a question: a prompt on the asking
// session's screen and a line typed there. Sessions implement it; the base
// answers nothing.
#pragma once

#include <string>
#include <vector>

namespace talvine {

class TSessionStringReader {
 public:
  virtual ~TSessionStringReader() = default;

  // Shows the prompt (a printf format) and starts editing a line; `history`
  // (newest first, may be null) is what Up and Down step through.
  virtual void BeginReadLine(bool /*echo*/, const std::vector<std::string>* /*history*/, const char* /*format*/,
                             ...) {}
  // Waits for the edited line.
  virtual std::string ReadLine() { return std::string(); }
  // Like ReadLine, but Esc ends the session.
  virtual std::string ReadLineOrQuit() { return std::string(); }
  // The last line read was cancelled (Esc or Ctrl+C) rather than entered.
  virtual bool LastLineCancelled() { return false; }
};

}  // namespace talvine
