// The compiled form of a TRegExp, shared by its compiler and its matcher.
// Nodes live in one array and refer to each other by index, so a deep or
// long pattern is freed without recursion.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace talvine {

enum class TRegExpNodeKind : uint8_t {
  Single,
  Class,
  NegatedClass,
  Group,
  BackReference,
  EarlierReference,
  Star,
  Plus,
  Optional,
  LazyStar,
  LazyPlus,
  LazyOptional,
  Counted,
  LazyCounted,
  Alternative,
  Lookahead,
  NegativeLookahead,
  Lookbehind,
  NegativeLookbehind,
};

// What a single node tests; the first group consumes a byte, the rest are
// zero width.
enum class TRegExpTest : uint8_t {
  Literal,
  Any,
  Digit,
  NotDigit,
  Word,
  NotWord,
  Space,
  NotSpace,
  Upper,
  Lower,
  // zero width from here on
  Start,
  End,
  WordStart,
  WordEnd,
  AfterNonWord,
  SetGroupStart,
  SetGroupEnd,
};

constexpr int kRegExpNone = -1;

struct TRegExpNode {
  TRegExpNodeKind kind = TRegExpNodeKind::Single;
  TRegExpTest test = TRegExpTest::Literal;
  uint8_t byte = 0;
  bool capturing = true;  // informational: the group counter carries the effect
  // Counted: minimum and maximum (-1 open); lookbehind: distance;
  // group and references: group number.
  int16_t min = 0;
  int16_t max = 0;
  int child = kRegExpNone;  // group: first child; operators: operand
  int next = kRegExpNone;
  int parent = kRegExpNone;
  int set = kRegExpNone;  // classes: index into TRegExpProgram::sets
};

struct TRegExpProgram {
  std::vector<TRegExpNode> nodes;
  std::vector<std::bitset<256>> sets;
  int root = kRegExpNone;
  bool ignoreCase = false;
  bool extended = false;
  int32_t groupCounter = 0;
};

// Null when the pattern does not compile.
std::unique_ptr<TRegExpProgram> CompileRegExp(std::string_view pattern);

// Byte classes of the engine: CP866 Cyrillic letters count as letters.
bool RegExpIsDigit(uint8_t byte);
bool RegExpIsWord(uint8_t byte);
bool RegExpIsUpper(uint8_t byte);
bool RegExpIsLower(uint8_t byte);
// Case folding for literals under the "i" flag.
uint8_t RegExpFold(uint8_t byte);

}  // namespace talvine
