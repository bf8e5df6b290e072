// Sequences a terminal description does not name: with the ecma flag
// (shipped xterm, linux, vt100, vt220) well-formed ones are consumed, OSC 0
// and 2 set the title and SGR acts (see sgr_test); without it (cons25)
// they reach the screen as text, as before.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "terminal/ecma48.h"

namespace talvine {
namespace {

struct TCase {
  const char* what;
  std::string bytes;
  std::string text;   // row 0 without trailing blanks
  std::string title;  // the host title afterwards
};

class UnnamedSequences : public testing::TestWithParam<const char*> {};

TEST_P(UnnamedSequences, AreConsumedByEntriesWithTheFlag) {
  const TCase cases[] = {
      {"Debian prompt title", "\x1b]0;user@host: ~\x07$ ", "$", "user@host: ~"},
      {"title ended by ST", "\x1b]2;t\x1b\\x", "x", "t"},
      {"icon name only", "\x1b]1;icon\x07x", "x", ""},
      {"other OSC", "\x1b]52;c;aGk=\x07x", "x", ""},
      {"control bytes left out of the title", "\x1b]2;a\tb\x07x", "x", "ab"},
      {"bracketed paste mode", "\x1b[?2004hx", "x", ""},
      {"unnamed CSI with intermediate", "\x1b[2 qx", "x", ""},
      {"DCS", "\x1bP1$r0m\x1b\\x", "x", ""},
      {"APC", "\x1b_any\x1b\\x", "x", ""},
      {"escapes with intermediates", "\x1b#6\x1b)B\x1b Fx", "x", ""},
      {"256 colours", "\x1b[38;5;196mx", "x", ""},
      {"256-colour background", "\x1b[48;5;4mx", "x", ""},
      {"grey ramp", "\x1b[38;5;250mx", "x", ""},
      {"RGB with more attributes", "\x1b[0;1;38;2;0;0;255;48;5;2;7mx", "x", ""},
      {"RGB sub-parameters", "\x1b[38:2::255:255:0mx", "x", ""},
      {"bright colours", "\x1b[91;102mx", "x", ""},
      {"malformed CSI stays text", "\x1b[1\x01x", "\x1b[1\x01x", ""},
      {"ESC inside OSC stays text", "\x1b]2;a\x1b[b\x07x", "\x1b]2;ax", ""},
  };
  const std::string term = GetParam();
  const bool flag = term != "cons25";
  for (const TCase& c : cases) {
    EmulatorHarness<> h(40, 5);
    h.Start(term, ShippedTermcap());
    h.Feed(c.bytes);
    if (flag) {
      EXPECT_EQ(h.Text(0), c.text) << c.what;
      EXPECT_EQ(h.emulator->HostTitle(), c.title) << c.what;
    } else {
      // Without the flag control strings reach the screen as text.
      if (c.bytes[1] != '[') {
        EXPECT_NE(h.Text(0).find('\x1b'), std::string::npos) << c.what;
      }
      EXPECT_EQ(h.emulator->HostTitle(), "") << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, UnnamedSequences, testing::Values("xterm", "linux", "vt100", "vt220", "cons25"));

TEST(UnnamedSequenceTest, EverySplitGivesTheSameScreenAndTitle) {
  const std::string stream = "a\x1b]0;tt\x1b\\b\x1b[38;5;21mc\x1bP+q\x1b\\d\x1b[?25le";
  EmulatorHarness<> whole(20, 3);
  whole.Start("xterm", ShippedTermcap());
  whole.Feed(stream);
  ASSERT_EQ(whole.Text(0), "abcde");
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    EmulatorHarness<> h(20, 3);
    h.Start("xterm", ShippedTermcap());
    h.Feed(stream.substr(0, cut));
    h.Feed(stream.substr(cut));
    EXPECT_EQ(h.Text(0), "abcde") << cut;
    EXPECT_EQ(h.emulator->HostTitle(), "tt") << cut;
    EXPECT_EQ(h.Attr(2, 0), whole.Attr(2, 0)) << cut;
  }
}

TEST(UnnamedSequenceTest, ControlStringsLongerThanKeptAreDroppedInParts) {
  EmulatorHarness<> h(20, 5);
  h.Start("xterm", ShippedTermcap());
  h.Feed("\x1b]2;old\x07");
  // A sixel image or a clipboard of the host, in reads of 100 bytes.
  for (const char* start : {"\x1bPq", "\x1b]2;", "\x1b]52;c;"}) {
    std::string stream = std::string("x") + start + std::string(5000, '#') + "\x1b\\y";
    for (size_t at = 0; at < stream.size(); at += 100) h.Feed(stream.substr(at, 100));
    h.Feed("\r\n");
  }
  EXPECT_EQ(h.Text(0), "xy");
  EXPECT_EQ(h.Text(1), "xy");
  EXPECT_EQ(h.Text(2), "xy");
  EXPECT_EQ(h.emulator->HostTitle(), "old");  // a title too long to keep is dropped, not cut
}

TEST(UnnamedSequenceTest, ATitleIsBoundedAndGoesThroughTheRecodingTables) {
  EmulatorHarness<> h(20, 3);
  h.options.SetOption("INCOMING_RECODE_TABLE", "koi8r_alt");
  h.Start("xterm", ShippedTermcap());
  h.Feed("\x1b]2;\xf0\xd2\xc9\x07");  // "При" in KOI8-R
  EXPECT_EQ(h.emulator->HostTitle(), "\x8f\xe0\xa8");  // in code page 866
  h.Feed("\x1b]2;" + std::string(400, 'a') + "\x07");
  EXPECT_EQ(h.emulator->HostTitle().size(), TEmulator::kMaxHostTitle);
}

}  // namespace
}  // namespace talvine
