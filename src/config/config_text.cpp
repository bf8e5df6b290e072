/*
 * String helpers for the configuration code: trimming, case-insensitive name comparison through
 * strncasecmp, strict decimal parsing, splitting and directory joining.
 */
#include "config/config_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace talvine {

namespace {
bool IsConfigBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }
}  // namespace

std::string TrimConfigText(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsConfigBlank(text[begin])) ++begin;
  while (end > begin && IsConfigBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithName(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ParseDecimal(const std::string& text, int& value) {
  // An embedded NUL would end c_str early, so "12\0x" could pass as 12; such text is refused.
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const char* begin = text.c_str();
  // strtol skips leading blanks, so they are refused here; trailing ones fail the *end check.
  if (*begin == ' ' || *begin == '\t') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // long may be wider than int, so the range is checked again; "2147483648" fails here on a 64-bit
  // long.
  if (errno != 0 || *end != '\0' || end == begin || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseExactDecimal(const std::string& text, int& value) {
  int parsed = 0;
  if (!ParseDecimal(text, parsed)) return false;
  char printed[16];
  std::snprintf(printed, sizeof printed, "%d", parsed);
  // Printing back refuses "+5", "007" and "-0", which print as "5", "7" and "0".
  if (text != printed) return false;
  value = parsed;
  return true;
}

// Text without the separator gives one part, empty text one empty part, and "a,,b" three parts.
std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string JoinWithDirectory(const std::string& directory, const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return name;
  return directory + "/" + name;
}

}  // namespace talvine
