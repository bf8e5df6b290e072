// Server text made safe for the screen: what stays, what is escaped, and
// where a long text is cut.
#include <gtest/gtest.h>

#include "ssh/server_text.h"

namespace talvine {
namespace {

TEST(ServerText, ControlsAreEscapedAndTextStays) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Authorised use only.", "Authorised use only.\n"},
      {"line\r\nnext\r\n", "line\nnext\n"},
      {"tab\there", "tab\there\n"},
      {"\x1b]52;c;eA==\x07", "\\033]52;c;eA==\\007\n"},
      {"bare\rreturn", "bare\\015return\n"},
      {"del\x7f", "del\\177\n"},
      {"Tervetuloa, k\xc3\xa4ytt\xc3\xa4j\xc3\xa4 \xe2\x82\xac", "Tervetuloa, k\xc3\xa4ytt\xc3\xa4j\xc3\xa4 \xe2\x82\xac\n"},
      // C1 controls as UTF-8 (CSI), as a lone byte, and broken sequences.
      {"\xc2\x9b" "2J", "\\302\\2332J\n"},
      {"\x9b" "2J", "\\2332J\n"},
      {"cut \xe2\x82", "cut \\342\\202\n"},
      {"overlong \xc0\xaf", "overlong \\300\\257\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownServerText(c.in, 8192, 100), c.out) << c.in;
}

TEST(ServerText, LongTextsAreCutWithANote) {
  const std::string note = "[the rest of the server's text is not shown]\n";
  EXPECT_EQ(ShownServerText("a\nb\nc\n", 8192, 2), "a\nb\n" + note);
  EXPECT_EQ(ShownServerText("a\nb\n", 8192, 2), "a\nb\n");
  EXPECT_EQ(ShownServerText(std::string(10, 'x'), 4, 100), "xxxx\n" + note);
}

}  // namespace
}  // namespace talvine
