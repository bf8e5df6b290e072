/*
 * Turns catalogue text into a key-to-text map, line by line. Carriage returns are stripped and
 * blank and "#" lines skipped. Each other line is split at its first "=" into a trimmed key and a
 * trimmed, unquoted, unescaped value.
 */
#include "foundation/catalogue_format.h"

#include "foundation/exception.h"

namespace talvine {

namespace {

constexpr std::string_view kWhite = " \t\r\n\v";

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return std::string();
  const size_t e = s.find_last_not_of(kWhite);
  return std::string(s.substr(b, e - b + 1));
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t done = 0;
  // Searching resumes after each match, so inserted text is never scanned again.
  for (size_t pos; (pos = s.find(from, done)) != std::string::npos; done = pos + from.size()) {
    out.append(s, done, pos - done);
    out.append(to);
  }
  out.append(s, done, std::string::npos);
  s = std::move(out);
}

}  // namespace

TCatalogue ParseCatalogue(std::string_view text) {
  TCatalogue catalogue;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(start, end - start))
      if (c != '\r') line += c;
    start = end + 1;

    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) RaiseError("Bad line in language file: |%s|.", line.c_str());

    // Lines are written "KEY = text": the key ends one character before "=".
    std::string key = Trim(std::string_view(line).substr(0, eq == 0 ? 0 : eq - 1));
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    const size_t qb = value.find_first_not_of('"');
    // Every leading and trailing quote is stripped, not only one pair, and a value made only of
    // quotes becomes empty.
    value = qb == std::string::npos ? std::string() : value.substr(qb, value.find_last_not_of('"') - qb + 1);
    ReplaceAll(value, "\\r", "\r");
    ReplaceAll(value, "\\n", "\n");
    ReplaceAll(value, "\\t", "\t");
    ReplaceAll(value, "\\\"", "\"");
    // emplace leaves an existing key untouched, so the first occurrence of a key wins.
    catalogue.emplace(std::move(key), std::move(value));
  }
  return catalogue;
}

}  // namespace talvine
