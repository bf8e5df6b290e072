// The alternate screen of full-screen programs (modes 47, 1047 and 1049,
// and the ti/te of the xterm entry): what was shown before comes back,
// with its history, and the alternate screen adds nothing to the history.
// A mode sequence that may begin the entry's ti or te waits for what follows
// (programs always send more): the tests send an SGR reset after it.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"

namespace talvine {
namespace {

struct TModeCase {
  const char* enter;
  const char* leave;
  bool cursor_restored;
};

TEST(AlternateScreenTest, LeavingShowsTheMainScreenAgain) {
  const TModeCase cases[] = {
      {"\x1b[?1049h", "\x1b[?1049l", true},
      {"\x1b[?1049h\x1b[22;0;0t", "\x1b[?1049l\x1b[23;0;0t", true},  // the entry's ti and te
      {"\x1b[?1047h", "\x1b[?1047l", false},
      {"\x1b[?47h", "\x1b[?47l", false},
      {"\x1b[?1;1049h", "\x1b[?1049;1l", true},  // among other modes
  };
  for (const TModeCase& c : cases) {
    EmulatorHarness<> h(10, 3);
    h.Start("xterm", ShippedTermcap());
    const TScreenOptions host;  // a history, as a host screen has
    h.screen().SetHostOptions(&host);
    h.Feed("1\r\n2\r\n3\r\n$ ab");
    const size_t history = h.screen().HistorySize();
    h.Feed(std::string(c.enter) + "\x1b[H\x1b[2Jfull\r\nscreen\r\n\r\n\r\n\r\nend");
    EXPECT_EQ(h.Text(2), "end") << c.enter;
    EXPECT_EQ(h.screen().HistorySize(), 0u) << c.enter;  // the alternate screen has none
    h.Feed(std::string(c.leave) + "\x1b[m");  // more follows, as after every program
    EXPECT_EQ(h.Text(0), "2") << c.enter;
    EXPECT_EQ(h.Text(1), "3") << c.enter;
    EXPECT_EQ(h.Text(2), "$ ab") << c.enter;
    EXPECT_EQ(h.screen().HistorySize(), history) << c.enter;
    if (c.cursor_restored) {
      EXPECT_EQ(h.screen().CursorX(), 4) << c.enter;
      EXPECT_EQ(h.screen().CursorY(), 2) << c.enter;
    }
  }
}

TEST(AlternateScreenTest, Mode1049StartsBlankAnd47KeepsItsContent) {
  EmulatorHarness<> h(10, 3);
  h.Start("xterm", ShippedTermcap());
  h.Feed("main\x1b[?47hALT\x1b[?47l");
  EXPECT_EQ(h.Text(0), "main");
  h.Feed("\x1b[?47h");
  EXPECT_EQ(h.Text(0), "    ALT");  // the cursor had stayed where it was
  h.Feed("\x1b[?47l\x1b[?1049h\x1b[m");
  EXPECT_EQ(h.Text(0), "");
  h.Feed("\x1b[?1049l\x1b[m");
  EXPECT_EQ(h.Text(0), "main");
}

TEST(AlternateScreenTest, SelectionAndViewBelongToTheScreenShown) {
  EmulatorHarness<> h(10, 3);
  h.Start("xterm", ShippedTermcap());
  const TScreenOptions host;
  h.screen().SetHostOptions(&host);
  h.Feed("a\r\nb\r\nc\r\nd\r\ne");
  h.screen().SetSelection(0, 0, 0, 0);
  h.Feed("\x1b[?1049h\x1b[m");
  EXPECT_FALSE(h.screen().HasSelection());
  h.screen().ScrollView(sdOldest);
  EXPECT_EQ(h.screen().ViewOffset(), 0);  // no history to go back into
}

TEST(AlternateScreenTest, EntriesWithoutEcmaIgnoreTheModes) {
  EmulatorHarness<> h(20, 3);
  h.Start("cons25", ShippedTermcap());
  h.Feed("main\x1b[?1049h");
  EXPECT_FALSE(h.screen().AlternateScreen());
}

}  // namespace
}  // namespace talvine
