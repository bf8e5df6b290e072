/*
 * Parses scp protocol record lines and trims the paths and line ends that go with them.
 */
#include "transfer/scp_record.h"

#include <cstdlib>

namespace talvine {

bool ParseScpRecord(const std::string& text, TScpRecord& out) {
  if (text.empty() || (text[0] != 'C' && text[0] != 'D')) return false;
  const size_t s1 = text.find(' ', 1);
  const size_t s2 = s1 == std::string::npos ? s1 : text.find(' ', s1 + 1);
  if (s2 == std::string::npos) return false;
  const std::string modeText = text.substr(1, s1 - 1);
  const std::string sizeText = text.substr(s1 + 1, s2 - s1 - 1);
  // At most 6 octal and 19 decimal digits are allowed, so the size always fits in uint64_t; an
  // extra blank between fields fails the digit check.
  if (modeText.empty() || modeText.size() > 6 || modeText.find_first_not_of("01234567") != std::string::npos ||
      sizeText.empty() || sizeText.size() > 19 || sizeText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out.kind = text[0];
  // Only the permission and special bits are kept.
  out.mode = static_cast<uint32_t>(std::strtoul(modeText.c_str(), nullptr, 8)) & 07777;
  out.size = std::strtoull(sizeText.c_str(), nullptr, 10);
  // "C0644 12 a b" gives kind 'C', mode 0644, size 12 and name "a b": the name is everything after
  // the second blank and may be empty.
  out.name = text.substr(s2 + 1);
  return true;
}

std::string ScpBaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/a/b//" gives "b", while "/" stays "/".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DropLineEnd(std::string line) {
  // Only a final line feed is removed; a carriage return before it stays.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace talvine
