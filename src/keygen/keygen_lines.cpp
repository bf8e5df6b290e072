/*
 * Consumes a whole line but keeps at most `limit` bytes, setting tooLong when more were dropped; a
 * trailing carriage return is removed, so CRLF files read like LF files.
 */
#include "keygen/keygen_lines.h"

namespace talvine {

bool KeygenReadFileLine(FILE* file, size_t limit, KeygenLine* line) {
  line->text.clear();
  line->tooLong = false;
  int c = std::getc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (line->text.size() < limit) line->text += static_cast<char>(c);
    else line->tooLong = true;
  }
  if (!line->text.empty() && line->text.back() == '\r') line->text.pop_back();
  return true;
}

}  // namespace talvine
