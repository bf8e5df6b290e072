#include <gtest/gtest.h>

#include "foundation/exception.h"

namespace talvine {
namespace {

struct WrapCase {
  const char* text;
  int width;
  const char* wrapped;
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, Wraps) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(WrapText(c.text, c.width), c.wrapped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTest,
    ::testing::Values(
        WrapCase{"short text", 80, "short text"},
        WrapCase{"", 80, ""},
        // A word that would reach the last column starts a new line.
        WrapCase{"aaaa bbbb cccc", 10, "aaaa bbbb\r\ncccc"},
        WrapCase{"aaaa bbbb", 9, "aaaa\r\nbbbb"},
        // A long word is never split; as the first word it gets a line break before it.
        WrapCase{"abcdefghijklmnop", 10, "\r\nabcdefghijklmnop"},
        WrapCase{"ab abcdefghijklmnop cd", 10, "ab\r\nabcdefghijklmnop\r\ncd"},
        // Trailing blanks survive.
        WrapCase{"Password:   ", 80, "Password:   "},
        WrapCase{"aaaa bbbb cccc   ", 10, "aaaa bbbb\r\ncccc   "},
        // Two blanks in a row make an empty word and so keep both blanks.
        WrapCase{"a  b", 80, "a  b"},
        // A line break inside the text restarts the column after it.
        WrapCase{"error:\r\nbb cc dd ee", 10, "error:\r\nbb cc dd\r\nee"},
        WrapCase{"Bad value.\r\nbbbbbbb c d", 12, "Bad value.\r\nbbbbbbb c d"},
        WrapCase{"x aaaaaa:\r\nbbbbbbbb c d", 10, "x aaaaaa:\r\nbbbbbbbb\r\nc d"}));

TEST(RaiseTest, RaiseErrorFormatsAndWraps) {
  SetMessageWidth(10);
  try {
    RaiseError("%s %d", "aaaa bbbb", 12345);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.text, "aaaa bbbb\r\n12345");
  }
  SetMessageWidth(80);
}

TEST(RaiseTest, ErrnoAndSystemErrorsCarryTheSystemText) {
  errno = ENOENT;
  try {
    RaiseErrnoError("open %s", "x");
  } catch (const TException& e) {
    EXPECT_EQ(e.text, std::string("open x ") + strerror(ENOENT));
  }
  errno = EACCES;
  try {
    RaiseSystemError("Cannot open %s.", "f");
  } catch (const TException& e) {
    EXPECT_EQ(e.text, std::string("Cannot open f. ") + strerror(EACCES));
  }
}

TEST(RaiseTest, AppendToErrorAddsWithoutSeparator) {
  TException e("Config error.\r\n");
  AppendToError(e, "Configuration file: %s", "/tmp/a.ini");
  EXPECT_EQ(e.text, "Config error.\r\nConfiguration file: /tmp/a.ini");
}

}  // namespace
}  // namespace talvine
