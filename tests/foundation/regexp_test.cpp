#include "foundation/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.h"

namespace talvine {
namespace {

struct TCase {
  const char* pattern;
  std::string subject;
  bool matches;
  std::vector<std::string> groups;  // expected on a match, group 0 first
};

std::ostream& operator<<(std::ostream& out, const TCase& c) {
  return out << c.pattern << " on \"" << c.subject << "\"";
}

class RegExpCases : public testing::TestWithParam<TCase> {};

TEST_P(RegExpCases, MatchesWithGroups) {
  const TCase& c = GetParam();
  TRegExp expression(c.pattern);
  ASSERT_TRUE(expression.IsValid());
  std::vector<std::string> groups{"untouched"};
  ASSERT_EQ(expression.MatchGroups(c.subject, groups), c.matches);
  if (c.matches)
    EXPECT_EQ(groups, c.groups);
  else
    EXPECT_EQ(groups, std::vector<std::string>{"untouched"});
}

const std::string kCyrillicUpper = "\x80\x8f\x90\x9f\xf0";  // А П Р Я Ё
const std::string kCyrillicLower = "\xa0\xaf\xe0\xef\xf1";  // а п р я ё

INSTANTIATE_TEST_SUITE_P(
    Language, RegExpCases,
    testing::Values(
        // unanchored search, one group
        TCase{"/226 Transfer complete/", "226 Transfer complete.\r\n", true, {"226 Transfer complete"}},
        // a listing line: the lazy plus takes one byte since nothing follows it
        TCase{"/([\\-ldrwxts]{10})(.+?)/", "drwxr-xr-x 2 root root 4096 dir", true,
              {"drwxr-xr-x ", "drwxr-xr-x", " "}},
        // termcap booleans: letters followed by a colon that is only looked at
        TCase{"/:([a-z]+):?=/", ":am:co#80:", true, {":am", "am"}},
        TCase{"/:([a-z]+):?=/", ":co#80:", false, {}},
        // the termcap header pattern: four uncounted groups
        TCase{"/(^)?:|(\\|)?:vt100(:)?:|(\\|)?:/", "vt100|VT 100:", true, {"vt100|"}},
        TCase{"/(^)?:|(\\|)?:vt100(:)?:|(\\|)?:/", "xterm|vt100:", true, {"|vt100:"}},
        TCase{"/(^)?:|(\\|)?:vt100(:)?:|(\\|)?:/", "xvt100:", false, {}},
        TCase{"/(^)?:|(\\|)?:vt100(:)?:|(\\|)?:/", "vt100x|vt100a:", false, {}},
        // the plus gives back its only byte
        TCase{"/a+a/", "a", true, {"a"}},
        // an operator takes one atom: c or a
        TCase{"/abc|abd/", "abd", false, {}},
        TCase{"/abc|abd/", "ababd", true, {"ababd"}},
        TCase{"/((abc)|(abd))/", "xabd", true, {"abd", "abd", "", "abd"}},
        TCase{"/x|y|z/", "z", true, {"z"}},
        // the first alternative that matches is kept, even when the rest fails
        TCase{"/((a)|(ab))c/", "abc", false, {}},
        TCase{"/((ab)|(a))b/", "ab", false, {}},
        TCase{"/((ab)|(a))c/", "xabc", true, {"abc", "ab", "ab", ""}},
        TCase{"/((ab)|(a))c/", "ac", true, {"ac", "a", "", "a"}},
        // folding applies to literals, never to classes
        TCase{"/abc/i", "ABC", true, {"ABC"}},
        TCase{"/[a-c]/i", "B", false, {}},
        TCase{"/\xe0/i", "\x90", true, {"\x90"}},  // р matches Р
        TCase{"/\xf1/i", "\xf0", true, {"\xf0"}},  // ё matches Ё
        TCase{"/\xb0/i", "\x90", false, {}},       // a box glyph is no letter
        // extended: unescaped spaces are dropped, also in classes
        TCase{"/a b/x", "ab", true, {"ab"}},
        TCase{"/a\\ b/x", "a b", true, {"a b"}},
        TCase{"/[a b]+/x", "ab ", true, {"ab"}},
        // counted
        TCase{"/x{2,}/", "x", false, {}},
        TCase{"/x{0,}y/", "xxz", false, {}},
        TCase{"/x{2,}/", "axxxb", true, {"xxx"}},
        TCase{"/x{2}/", "xxx", true, {"xx"}},
        TCase{"/x{1,2}/", "xxx", true, {"xx"}},
        TCase{"/x{,2}y/", "xxxy", true, {"xxy"}},
        TCase{"/x{2,3}?/", "xxxx", true, {"xx"}},
        TCase{"/x{1,}?y/", "xxy", true, {"xxy"}},
        TCase{"/x{}y/", "y", true, {"y"}},
        // greedy and lazy
        TCase{"/<(.*)>/", "<a><b>", true, {"<a><b>", "a><b"}},
        TCase{"/<(.*?)>/", "<a><b>", true, {"<a>", "a"}},
        TCase{"/<(.+?)>/", "<><b>", true, {"<><b>", "><b"}},
        TCase{"/a??b/", "ab", true, {"ab"}},
        TCase{"/(ab)?c/", "abc", true, {"abc", "ab"}},
        TCase{"/(ab)*c/", "ababc", true, {"ababc", "ab"}},
        // a quantifier inside a group asks about the pattern after the group
        TCase{"/(a*)ab/", "aaab", true, {"aaab", "aa"}},
        TCase{"/(a+?)b/", "aaab", true, {"aaab", "aaa"}},
        // giving back one byte lands inside a repetition
        TCase{"/(ab)*bc/", "ababc", true, {"ababc", "ab"}},
        // classes
        TCase{"/[^0-9]+/", "12ab3", true, {"ab"}},
        TCase{"/[\\d]+/", "ab42", true, {"42"}},
        TCase{"/[\\s]/", "a\tb c", true, {" "}},  // in a class \s is the space alone
        TCase{"/[\\x41-\\x43]+/", "zABCD", true, {"ABC"}},
        TCase{"/[a\\-]+/", "b-a-", true, {"-a-"}},
        TCase{"/[-a]+/", "b-a", true, {"-a"}},
        TCase{"/[]x/", "x", false, {}},
        TCase{"/[^]x/", "ax", true, {"ax"}},
        // tests
        TCase{"/\\d+/", "ab123", true, {"123"}},
        TCase{"/\\D+/", "12ab3", true, {"ab"}},
        TCase{"/\\s+/", "a \t b", true, {" \t "}},
        TCase{"/\\S+/", "  ab ", true, {"ab"}},
        TCase{"/\\w+/", "  \x80\xe0z_9!", true, {"\x80\xe0z_9"}},
        TCase{"/\\W/", "a!", true, {"!"}},
        TCase{"/\\u+/", "ab" + kCyrillicUpper + "c", true, {kCyrillicUpper}},
        TCase{"/\\l+/", "AB" + kCyrillicLower + "C", true, {kCyrillicLower}},
        TCase{"/\\bb/", "ab b", true, {"b"}},
        TCase{"/a\\B/", "ab a!", true, {"a"}},
        TCase{"/\\B/", "", false, {}},  // never at the start of the subject
        TCase{"/\\cx/", "ax x", true, {"x"}},
        TCase{"/^ab/", "cab", false, {}},
        TCase{"/ab$/", "abab", true, {"ab"}},
        TCase{"/./", "\n", true, {"\n"}},
        TCase{"/\\n\\r\\t\\x7e\\X/", "\n\r\t~X", true, {"\n\r\t~X"}},
        // \m and \M move group 0
        TCase{"/ab\\mcd\\Mef/", "abcdef", true, {"cd"}},
        // back-references, the two-digit rule, references never set
        // a group is recorded only once its list has matched: while the plus
        // asks about the rest, \1 still holds the previous attempt's value
        TCase{"/(a+)b\\1/", "aabaa", true, {"aba", "a"}},
        TCase{"/(a)b\\1/", "xaba", true, {"aba", "a"}},
        TCase{"/(a)\\10/", "aa0", false, {}},  // \10 is group 10, never set
        TCase{"/(x)\\2/", "xx", false, {}},
        TCase{"/()a\\1b/", "ab", true, {"ab", ""}},
        TCase{"/(a)\\y1/", "aa", false, {}},
        // uncounted groups share the next number
        TCase{"/(a)?:(b)/", "ab", true, {"ab", "b"}},
        TCase{"/()/", "", true, {"", ""}},
        // lookarounds follow their atom
        TCase{"/a(bc)?=/", "abd abc", true, {"a", "bc"}},
        TCase{"/ax?!/", "axay", true, {"a"}},
        TCase{"/(ab)?#2c/", "xbc abc", true, {"c", "ab"}},
        TCase{"/x?~1c/", "xc c", true, {"c"}},
        TCase{"/a?#3b/", "ab", false, {}},   // fewer bytes than the distance
        TCase{"/a?~3b/", "ab", true, {"b"}},
        // the empty pattern matches at the start
        TCase{"//", "abc", true, {""}},
        TCase{"/a|/", "b", true, {""}},
        // a trailing backslash and a "\x" without two hex digits stand for themselves
        TCase{"/a\\/", "xa\\", true, {"a\\"}},
        TCase{"/\\xg/", "xg", true, {"xg"}},
        TCase{"/[\\x4]+/", "ab4x", true, {"4x"}},
        // escaped slash, flags after the last slash
        TCase{"/a\\/b/q", "a/b", true, {"a/b"}}));

TEST(RegExp, InvalidPatterns) {
  const char* patterns[] = {
      "/abc", "abc/", "/", "", "/a]/", "/(a/", "/a)/", "/[ab/", "/a{2/", "/a}/", "/a}?/",
      "/a{(}/", "/a{)}/", "/a{[}/", "/a{]}/", "/a{{}/", "/*a/", "/(+a)/", "/(|a)/", "/?=/",
      "/a{1}{/",
  };
  for (const char* pattern : patterns) {
    TRegExp expression(pattern);
    EXPECT_FALSE(expression.IsValid()) << pattern;
    TRegExpGroups groups;
    EXPECT_FALSE(expression.Match("abc", groups)) << pattern;
  }
}

TEST(RegExp, MatchGroupsRaisesForAnInvalidExpression) {
  TRegExp expression("/abc");
  std::vector<std::string> groups;
  try {
    expression.MatchGroups("abc", groups);
    FAIL() << "no exception";
  } catch (const TException& e) {
    EXPECT_EQ(e.text, "bad RegExp");
  }
}

TEST(RegExp, GroupTableHoldsOffsetsAndCount) {
  TRegExp expression("/(b+)(x)?(c)/");
  TRegExpGroups groups;
  ASSERT_TRUE(expression.Match("abbc", groups));
  EXPECT_EQ(groups.count, 4);
  EXPECT_EQ(groups.start[0], 1);
  EXPECT_EQ(groups.end[0], 4);
  EXPECT_EQ(groups.start[1], 1);
  EXPECT_EQ(groups.end[1], 3);
  EXPECT_EQ(groups.start[2], -1);  // the optional group never matched
  EXPECT_EQ(groups.start[3], 3);
  EXPECT_EQ(groups.start[15], -1);
}

TEST(RegExp, CountStopsAtSixteenGroups) {
  std::string pattern = "/";
  std::string subject;
  for (int i = 0; i < 20; ++i) {
    pattern += "(" + std::string(1, char('a' + i)) + ")";
    subject += char('a' + i);
  }
  pattern += "/";
  TRegExp expression(pattern);
  std::vector<std::string> groups;
  ASSERT_TRUE(expression.MatchGroups(subject, groups));
  ASSERT_EQ(groups.size(), 16u);
  EXPECT_EQ(groups[15], "o");
}

TEST(RegExp, LongSubjectsAndHostilePatternsEndSafely) {
  TRegExpGroups groups;
  // Offsets are 16 bits wide.
  EXPECT_FALSE(TRegExp("/a/").Match(std::string(40000, 'a'), groups));
  EXPECT_TRUE(TRegExp("/a$/").Match(std::string(32767, 'a'), groups));
  // Repetitions of an empty match end instead of looping.
  for (const char* pattern : {"/(a*)*b/", "/(a?)+b/", "/(a*)*?b/", "/(a*)+?b/", "/(a*){3,}b/",
                              "/(a*){3,}?b/", "/(){5}b/", "/(a*){2,4}b/"}) {
    EXPECT_TRUE(TRegExp(pattern).Match("aaac b", groups)) << pattern;
  }
  // Deep nesting is refused; long chains of operators do not exhaust the stack.
  EXPECT_FALSE(TRegExp("/" + std::string(5000, '(') + std::string(5000, ')') + "/").IsValid());
  TRegExp chain("/a" + std::string(100000, '*') + "/");
  ASSERT_TRUE(chain.IsValid());
  chain.Match("aaa", groups);
  // Exponential backtracking gives up instead of hanging.
  std::string nested = "/";
  for (int i = 0; i < 12; ++i) nested += "a*";
  nested += "b/";
  EXPECT_FALSE(TRegExp(nested).Match(std::string(3000, 'a'), groups));
}

}  // namespace
}  // namespace talvine
