// Talvine's own small regular expressions: "/pattern/flags", compiled once
// into a tree and matched by a narrow backtracking matcher (a quantifier
// gives back one byte at a time, an alternation keeps its first success).
// Used to pick apart peer replies, directory listings and termcap entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvine {

constexpr int kRegExpGroups = 16;
// Offsets are 16-bit: longer subjects never match.
constexpr int kRegExpMaxSubject = 32767;

// Offsets from the start of the subject; -1 marks a group that is not set.
struct TRegExpGroups {
  int16_t start[kRegExpGroups];
  int16_t end[kRegExpGroups];
  int32_t count;  // 1 + the counted groups of the expression
};

struct TRegExpProgram;

class TRegExp {
 public:
  // Compiles at once; a bad pattern leaves the expression invalid.
  explicit TRegExp(std::string_view pattern);
  ~TRegExp();
  TRegExp(const TRegExp&) = delete;
  TRegExp& operator=(const TRegExp&) = delete;

  bool IsValid() const { return program != nullptr; }

  // Searches the subject from every start position; fills the table.
  bool Match(const char* subject, TRegExpGroups& groups) const;
  bool Match(std::string_view subject, TRegExpGroups& groups) const;

  // On a match replaces `groups` with the matched texts of the counted
  // groups (group 0 first); without one leaves it as it was. Raises
  // "bad RegExp" for an invalid expression.
  bool MatchGroups(const char* subject, std::vector<std::string>& groups) const;
  bool MatchGroups(const std::string& subject, std::vector<std::string>& groups) const;

 private:
  std::unique_ptr<TRegExpProgram> program;
};

}  // namespace talvine
