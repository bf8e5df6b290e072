// What a script drives its session through: the session implements it, the
// automation object calls it from the script's thread.
#pragma once

#include <string>

namespace talvine {

class TScriptTarget {
 public:
  virtual ~TScriptTarget() = default;
  // The bytes the host sees for a script's UTF-8 text: the console's code
  // page, then the host's outgoing recode table.
  virtual std::string ScriptHostBytes(const std::string& text) = 0;
  // Writes the bytes to the host unchanged; raises when that fails.
  virtual void ScriptSend(const std::string& bytes) = 0;
  // Writes one line of UTF-8 text on the session's screen.
  virtual void ScriptMessage(const std::string& text) = 0;
};

}  // namespace talvine
