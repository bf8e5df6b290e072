// What an entry with ecma (the shipped vt100 here) does as a VT100 does,
// where the classic actions fall short; cons25, without the flag, keeps
// the classic behaviour.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"

namespace talvine {
namespace {

// Rows without trailing blanks, joined by '|', and the cursor.
std::string Screen(EmulatorHarness<>& h) {
  std::string shown;
  // Rows 0 to 4 are joined with '|' between them, so the 5-row screens below always give four
  // separators even when every row is blank, as in "|||| @0,4".
  for (int y = 0; y < 5; ++y) shown += (y ? "|" : "") + h.Text(y);
  // The cursor is zero-based column then row; "abc|||| @2,0" means "abc" on row 0, four blank
  // rows, and the cursor on column 2 of row 0.
  return shown + " @" + std::to_string(h.screen().CursorX()) + "," + std::to_string(h.screen().CursorY());
}

// Each case expects the whole screen and the cursor, so one string checks both the cells a
// sequence touches and where it leaves the cursor.
TEST(VtActions, EntryWithTheFlagActsAsAVt100) {
  const struct {
    const char* what;
    std::string bytes;
    std::string screen;
  } cases[] = {
      {"a count of 0 is 1", "abc\x1b[0D\x1b[0A", "abc|||| @2,0"},
      {"cursor up stops at the top margin", "\x1b[2;4r\x1b[3;1H\x1b[9A", "|||| @0,1"},
      {"cursor down stops at the bottom, no scroll", "top\x1b[5;1H\x1b[3B", "top|||| @0,4"},
      {"above the region, down stops at its bottom", "\x1b[2;4r\x1b[1;1H\x1b[9B", "|||| @0,3"},
      {"reverse index in the middle moves up", "a\x1b[2;1Hb\x1b[3;1H\x1bM", "a|b||| @0,1"},
      {"reverse index at the top scrolls down", "a\x1b[1;1H\x1bM", "|a||| @0,0"},
      {"index at the bottom scrolls up", "a\x1b[5;3H\x1b" "D", "|||| @2,4"},
      {"next line", "ab\x1b" "Ec", "ab|c||| @1,1"},
      {"second cursor address form", "\x1b[2;3fX", "|  X||| @3,1"},
      {"alignment pattern", "\x1b[2;3r\x1b#8", "EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE @0,0"},
      {"origin mode counts rows from the region",
       "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[9;2HY\x1b[?6l\x1b[1;1HZ", "Z|X|| Y| @1,0"},
      {"region reset homes", "\x1b[2;4r\x1b[3;3H\x1b[r\x1b[5;1H\n", "|||| @0,4"},
      {"autowrap off overwrites the last column", "\x1b[?7labcdefghijkl", "abcdefghil|||| @9,0"},
      {"autowrap on again wraps", "\x1b[?7l\x1b[?7habcdefghijkl", "abcdefghij|kl||| @2,1"},
      {"column switch clears and homes", "text\x1b[2;4r\x1b[3;3H\x1b[?3h\x1b[5;1H\n", "|||| @0,4"},
      {"erasing to the line's start takes the cursor's cell", "abcdef\x1b[1;3H\x1b[1K", "   def|||| @2,0"},
      {"erasing to the screen's start too", "abc\x1b[2;1Hdef\x1b[2;2H\x1b[1J", "|  f||| @1,1"},
      {"tab stops set and cleared", "\x1b[3g\x1b[1;4H\x1bH\x1b[1;7H\x1bH\x1b[0g\r\tA\tB", "   A     B|||| @9,0"},
      {"tab stops start every 8 columns", "\x1b[1;3H\x1bH\r\tA\tB", "  A     B|||| @9,0"},
      {"backspace inside a sequence", "A\x1b[2\bCB", "A B|||| @3,0"},
      {"carriage return inside a sequence", "AB\x1b[\r2CC", "ABC|||| @3,0"},
      {"vertical tab inside a sequence feeds a line", "\x1b[2;1Hx\x1b[1\vAy", "|xy||| @2,1"},
      {"form feed feeds a line", "a\fb", "a| b||| @2,1"},
      {"a C1-less control byte still breaks a sequence", "\x1b[1\x01x", "\x1b[1\x01x|||| @5,0"},
  };
  // Every case gets a fresh harness, so scrolling regions, modes and tab stops set by one case
  // never reach the next. For example, in "cursor up stops at the top margin", ESC[2;4r makes rows
  // 1 to 3 the region, ESC[3;1H goes to row 2, and 9A stops at row 1, giving "@0,1".
  for (const auto& c : cases) {
    // The width of 10 matters for the autowrap cases. Twelve letters with wrapping off leave
    // "abcdefghil", because each letter past the last column overwrites column 9. With wrapping on
    // they give "abcdefghij|kl".
    EmulatorHarness<> h(10, 5);
    h.Start("vt100", ShippedTermcap());
    h.Feed(c.bytes);
    EXPECT_EQ(Screen(h), c.screen) << c.what;
  }
}

TEST(VtActions, EntryWithoutTheFlagKeepsTheClassicActions) {
  EmulatorHarness<> h(10, 5);
  // cons25 lacks the flag, so the same bytes that vt100 handles as VT100 actions take the classic
  // path here.
  h.Start("cons25", ShippedTermcap());
  // LE with 0 does not move; DO feeds lines and scrolls at the bottom.
  h.Feed("top\x1b[0D\x1b[5;1H\x1b[2B");
  // "top" ends on row 0; the cursor then goes to row 4, and each of the two lines fed there
  // scrolls up once, so "top" has left the screen.
  EXPECT_EQ(Screen(h), "|||| @0,4");
  // ESC[0D after "abc" leaves the cursor at column 3, where the vt100 entry above moves it back
  // one cell.
  h.Feed("\x1b[1;1Habc\x1b[0D");
  EXPECT_EQ(h.screen().CursorX(), 3);
}

// With the region at rows 2 to 4 and origin mode on, ESC[2;3H lands on screen row 3. The answer
// still says row 2, counted from the region.
TEST(VtActions, CursorPositionAnswerCountsFromTheRegionInOriginMode) {
  EmulatorHarness<> h(10, 5);
  h.Start("vt100", ShippedTermcap());
  h.Feed("\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n");
  EXPECT_EQ(h.Output(), "\x1b[2;3R");
  h.Feed("\x1b[?6l\x1b[2;3H\x1b[6n");
  // Origin mode is off now, so ESC[2;3H is absolute and the answer matches it. The checks expect
  // each Output call to hold only the answer sent since the previous one.
  EXPECT_EQ(h.Output(), "\x1b[2;3R");
  h.Feed("\x1b[4;5H\x1b[6n");
  EXPECT_EQ(h.Output(), "\x1b[4;5R");
}

}  // namespace
}  // namespace talvine
