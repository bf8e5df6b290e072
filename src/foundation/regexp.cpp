/*
 * Provides the byte classes and case folding that the compiler and matcher share, and the TRegExp
 * front end. The constructor compiles the pattern into a program once. Match clears the group
 * table, sizes it to the program's group count and lets a TRegExpMatcher search the subject.
 * MatchGroups runs Match and turns the resulting offsets into strings. Without a program Match
 * always fails, while MatchGroups raises an error.
 */
#include "foundation/regexp.h"

#include <array>
#include <cstring>

#include "foundation/exception.h"
#include "foundation/regexp_match.h"

namespace talvine {
namespace {

// Bits of kByteClasses; a byte may carry several, e.g. '7' is kDigit | kWord and 'q' is kWord |
// kLower.
enum : uint8_t { kDigit = 1, kWord = 2, kUpper = 4, kLower = 8 };

// Byte classes with the CP866 Cyrillic letters: upper А-Я 128-159 and Ё 240,
// lower а-п 160-175, р-я 224-239 and ё 241.
constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = '0'; b <= '9'; ++b) t[b] |= kDigit | kWord;
  for (int b = 'A'; b <= 'Z'; ++b) t[b] |= kWord | kUpper;
  for (int b = 'a'; b <= 'z'; ++b) t[b] |= kWord | kLower;
  t['_'] |= kWord;
  for (int b = 128; b <= 175; ++b) t[b] |= kWord;
  for (int b = 224; b <= 241; ++b) t[b] |= kWord;
  for (int b = 128; b <= 159; ++b) t[b] |= kUpper;
  t[240] |= kUpper;
  for (int b = 160; b <= 175; ++b) t[b] |= kLower;
  for (int b = 224; b <= 239; ++b) t[b] |= kLower;
  t[241] |= kLower;
  return t;
}

constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

void ResetGroups(TRegExpGroups& groups, int32_t count) {
  // Every slot is cleared, not just the first count, so a group the attempt never reaches still
  // reads -1.
  for (int i = 0; i < kRegExpGroups; ++i) groups.start[i] = groups.end[i] = -1;
  groups.count = count;
}

bool MatchGroupsIn(const TRegExp& expression, std::string_view subject,
                   std::vector<std::string>& result) {
  if (!expression.IsValid()) RaiseError("bad RegExp");
  TRegExpGroups groups;
  if (!expression.Match(subject, groups)) return false;
  result.clear();
  // An unset or inverted group becomes an empty string so each counted group keeps its index; a
  // group spanning 2 to 5 in "abcdefg" gives "cde".
  for (int i = 0; i < groups.count && i < kRegExpGroups; ++i) {
    int start = groups.start[i], end = groups.end[i];
    if (start < 0 || end < start)
      result.emplace_back();
    else
      result.emplace_back(subject.substr(start, end - start));
  }
  return true;
}

}  // namespace

bool RegExpIsDigit(uint8_t byte) { return kByteClasses[byte] & kDigit; }
bool RegExpIsWord(uint8_t byte) { return kByteClasses[byte] & kWord; }
bool RegExpIsUpper(uint8_t byte) { return kByteClasses[byte] & kUpper; }
bool RegExpIsLower(uint8_t byte) { return kByteClasses[byte] & kLower; }

// Each upper-case letter folds onto its own lower-case partner; in CP866
// Р-Я (144-159) sit 80 below р-я and Ё (240) just before ё.
uint8_t RegExpFold(uint8_t byte) {
  // ASCII letters fold by adding 32: 'G' (71) becomes 'g' (103).
  if (byte >= 'A' && byte <= 'Z') return byte + 32;
  if (byte >= 128 && byte <= 143) return byte + 32;
  if (byte >= 144 && byte <= 159) return byte + 80;
  if (byte == 240) return 241;
  return byte;
}

TRegExp::TRegExp(std::string_view pattern) : program(CompileRegExp(pattern)) {}

TRegExp::~TRegExp() = default;

bool TRegExp::Match(const char* subject, TRegExpGroups& groups) const {
  return Match(std::string_view(subject, std::strlen(subject)), groups);
}

bool TRegExp::Match(std::string_view subject, TRegExpGroups& groups) const {
  if (!program) return false;
  ResetGroups(groups, program->groupCounter);
  // The table is reset before this length check, so a refused subject still leaves it cleared.
  if (subject.size() > size_t(kRegExpMaxSubject)) return false;
  TRegExpMatcher matcher(*program, subject, groups);
  return matcher.Search();
}

bool TRegExp::MatchGroups(const char* subject, std::vector<std::string>& groups) const {
  return MatchGroupsIn(*this, subject, groups);
}

bool TRegExp::MatchGroups(const std::string& subject, std::vector<std::string>& groups) const {
  return MatchGroupsIn(*this, subject, groups);
}

}  // namespace talvine
