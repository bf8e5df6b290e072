/*
 * Checks WildcardMatch case by case: * matches any run including none, ? needs exactly one
 * character, bracket sets take ^ for negation and ranges, a leading ] and a trailing - are
 * literal, an unclosed bracket matches nothing, a backslash escapes, and matching is
 * case-sensitive over the whole name.
 */
#include <gtest/gtest.h>

#include "transfer/wildcard.h"

namespace {

TEST(Wildcard, MasksOfTheCopyCommand) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},     {"*", "", true},           {"*.log", "a.log", true},
      {"*.log", "a.log.1", false}, {"a**b", "ab", true},      {"?.c", "x.c", true},
      {"?.c", ".c", false},        {"[abc]x", "bx", true},    {"[^abc]x", "bx", false},
      {"[^abc]x", "dx", true},     {"[a-c]", "c", true},      {"[a-c]", "d", false},
      {"[]]", "]", true},          {"[a-]", "-", true},       {"[abc", "a", false},
      {"\\*", "*", true},          {"\\*", "a", false},       {"Abc", "abc", false},
      {"abc?", "abc", false},      {"a*", "a", true},         {"*b*", "abc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(talvine::WildcardMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

}  // namespace
