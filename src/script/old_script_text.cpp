/*
 * Handles the text rules of the classic script. OldScriptClosingQuote finds where a quoted string
 * ends, and OldScriptResolve turns its escapes into bytes.
 */
#include "script/old_script_text.h"

#include <cctype>

namespace talvine {

size_t OldScriptClosingQuote(std::string_view line, size_t open) {
  // Example: for "a\"b" with open at 0, the backslash skips the inner quote, so the result is 5.
  for (size_t p = open + 1; p < line.size(); ++p) {
    if (line[p] == '\\')
      ++p;
    else if (line[p] == '"')
      return p;
  }
  return std::string_view::npos;
}

namespace {

// Only called after isxdigit has accepted c, so a letter here is a to f in either case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

std::string OldScriptResolve(std::string_view text, bool& bad) {
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    // A caret as the last character is kept as itself. Example: "^M" gives 77 - 64 = 13.
    if (c == '^' && p + 1 < text.size()) {
      out += static_cast<char>(static_cast<uint8_t>(text[p + 1]) - 64);
      p += 2;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++p;
      continue;
    }
    const char next = p + 1 < text.size() ? text[p + 1] : '\0';
    if (next == '"' || next == '\\' || next == '^') {
      out += next;
      p += 2;
    } else if (std::isdigit(static_cast<unsigned char>(next))) {
      // All digits after the backslash are taken, reduced modulo 256 at each step. Example: "\300"
      // gives (30*10+0)%256 = 44.
      unsigned value = 0;
      for (++p; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p)
        value = (value * 10 + static_cast<unsigned>(text[p] - '0')) % 256;
      out += static_cast<char>(value);
    } else if ((next == 'x' || next == 'X') && p + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[p + 2]))) {
      unsigned value = 0;
      for (p += 2; p < text.size() && std::isxdigit(static_cast<unsigned char>(text[p])); ++p)
        value = (value * 16 + static_cast<unsigned>(HexValue(text[p]))) % 256;
      out += static_cast<char>(value);
    } else {
      bad = true;
      out.append(text.substr(p));
      break;
    }
  }
  return out;
}

}  // namespace talvine
