/*
 * Wraps text in single quotes for a POSIX shell: it's becomes 'it'\''s'.
 */
#include "transfer/shell_quote.h"

namespace talvine {

std::string QuoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace talvine
