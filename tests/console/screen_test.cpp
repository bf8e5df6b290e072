/*
 * Drives one screen of a 10x5 memory console through writing, wrapping, scroll regions, line and
 * character edits, erasing, attributes, saved cursors, history, the scrollback view and resizing,
 * then reads back row text, cells and cursor positions. In the cases tested here, history is kept
 * only once host options are set. Pending wraps, regions and saved cursors are judged by what a
 * later write or line feed does with them.
 */
#include <gtest/gtest.h>

#include "console/screen_options.h"
#include "console_fixture.h"

namespace talvine {
namespace {

using ScreenTest = ConsoleTest;

// The tenth glyph leaves the cursor on column 9 with the wrap pending; only the next glyph moves
// to row 1 before printing, so A lands at column 0 and the cursor at 1.
TEST_F(ScreenTest, LastColumnLeavesPendingWrapUntilNextGlyph) {
  screen().SetAutoWrap(true);
  screen().WriteText("0123456789");
  EXPECT_EQ(screen().CursorX(), 9);
  EXPECT_EQ(screen().CursorY(), 0);
  EXPECT_TRUE(screen().PendingWrap());
  screen().WriteText("A");
  EXPECT_EQ(Row(0), "0123456789");
  EXPECT_EQ(Row(1), "A         ");
  EXPECT_EQ(screen().CursorX(), 1);
}

// A carriage return cancels the wrap, so X overwrites column 0; GotoXY to column 9 cancels it too,
// so Y replaces 9 and row 1 stays blank.
TEST_F(ScreenTest, CarriageReturnOrMoveCancelsPendingWrap) {
  screen().SetAutoWrap(true);
  screen().WriteText("0123456789\rX");
  EXPECT_EQ(Row(0), "X123456789");
  screen().WriteText("\r0123456789");
  screen().GotoXY(9, 0);
  screen().WriteText("Y");
  EXPECT_EQ(Row(0), "012345678Y");
  EXPECT_EQ(Row(1), "          ");
}

TEST_F(ScreenTest, WithoutAutowrapTheLastColumnIsOverwritten) {
  screen().WriteText("0123456789AB");
  EXPECT_EQ(Row(0), "012345678B");
  EXPECT_FALSE(screen().PendingWrap());
}

// The wrap from the last row scrolls the screen up, so the digits move to row 3 and Z starts row
// 4.
TEST_F(ScreenTest, PendingWrapOnLastRowScrolls) {
  screen().SetAutoWrap(true);
  screen().GotoXY(0, 4);
  screen().WriteText("0123456789Z");
  EXPECT_EQ(Row(3), "0123456789");
  EXPECT_EQ(Row(4), "Z         ");
}

// Each case moves the cursor, may print one glyph at column 9 to leave a wrap pending, then sends
// backspace (byte 8); no case may leave a wrap pending.
TEST_F(ScreenTest, BackspaceRules) {
  struct Case {
    bool bw, wrap_first;
    int x, y;
    int want_x, want_y;
  } cases[] = {
      {false, false, 0, 2, 0, 2},  // bw off: stays at column 0
      {true, false, 0, 2, 9, 1},   // bw on: last column of the previous row
      {true, false, 0, 0, 0, 0},   // no row above the first
      {false, false, 5, 2, 4, 2},
      {false, true, 9, 2, 9, 2},  // pending wrap: only the wrap is cancelled
  };
  for (const Case& c : cases) {
    screen().SetAutoWrap(true);
    screen().SetBackspaceWrap(c.bw);
    screen().GotoXY(c.x, c.y);
    if (c.wrap_first) screen().PutChar('x');
    screen().PutChar(8);
    EXPECT_EQ(screen().CursorX(), c.want_x) << c.bw << " " << c.x << "," << c.y;
    EXPECT_EQ(screen().CursorY(), c.want_y) << c.bw << " " << c.x << "," << c.y;
    EXPECT_FALSE(screen().PendingWrap());
  }
}

// From column 0 the tab reaches 8; the next stop, 16, lies past the 10-column row, so the cursor
// clamps to column 9.
TEST_F(ScreenTest, TabStopsEveryEightColumnsAndClamps) {
  screen().PutChar(9);
  EXPECT_EQ(screen().CursorX(), 8);
  screen().PutChar(9);
  EXPECT_EQ(screen().CursorX(), 9);
}

TEST_F(ScreenTest, ControlBytesOtherThanTheKnownOnesAreGlyphs) {
  screen().WriteText(std::string("a\x1b\x01", 3));
  screen().PutChar(0);
  EXPECT_EQ(Row(0), std::string("a\x1b\x01       ", 10));
}

// Rows hold a to e. With region 1-3, a line feed on row 3 drops b, moves c and d up and blanks row
// 3; rows 0 and 4 lie outside and stay.
TEST_F(ScreenTest, LineFeedOnRegionBottomScrollsOnlyTheRegion) {
  for (int r = 0; r < 5; ++r) {
    screen().GotoXY(0, r);
    screen().WriteText(std::string(1, static_cast<char>('a' + r)));
  }
  screen().SetScrollRegion(1, 3);
  screen().GotoXY(0, 3);
  screen().PutChar(10);
  EXPECT_EQ(screen().CursorY(), 3);
  EXPECT_EQ(Row(0)[0], 'a');
  EXPECT_EQ(Row(1)[0], 'c');
  EXPECT_EQ(Row(2)[0], 'd');
  EXPECT_EQ(Row(3)[0], ' ');
  EXPECT_EQ(Row(4)[0], 'e');
}

// x takes column 9 of the region's bottom row with a wrap pending; y scrolls only rows 1-3, so the
// d row, now ending in x, moves to row 2.
TEST_F(ScreenTest, WrapOnRegionBottomScrollsOnlyTheRegion) {
  for (int r = 0; r < 5; ++r) {
    screen().GotoXY(0, r);
    screen().WriteText(std::string(1, static_cast<char>('a' + r)));
  }
  screen().SetAutoWrap(true);
  screen().SetScrollRegion(1, 3);
  screen().GotoXY(9, 3);
  screen().WriteText("xy");
  EXPECT_EQ(screen().CursorY(), 3);
  EXPECT_EQ(Row(2), std::string("d        x"));
  EXPECT_EQ(Row(3), std::string("y         "));
  EXPECT_EQ(Row(4)[0], 'e');
}

// Top below bottom acts as the whole screen: the line feed on row 4 scrolls it all, so x rises to
// row 3. An out-of-range region and counts beyond the height must leave the size intact.
TEST_F(ScreenTest, BadScrollRegionActsAsWholeScreen) {
  screen().SetScrollRegion(4, 1);
  screen().GotoXY(0, 4);
  screen().WriteText("x\n");
  EXPECT_EQ(Row(3)[0], 'x');
  screen().SetScrollRegion(-3, 99);
  screen().InsertLines(50);
  screen().DeleteLines(50);
  EXPECT_EQ(screen().GetSize(), std::make_pair(10, 5));
}

// In region 0-3, one line inserted at row 1 pushes 1 and 2 down and 3 out; row 4 keeps 4. Deleting
// two at row 1 drops the blank and 1, pulls 2 up and blanks the region's bottom.
TEST_F(ScreenTest, InsertAndDeleteLinesMoveWithinRegion) {
  for (int r = 0; r < 5; ++r) {
    screen().GotoXY(0, r);
    screen().PutChar('0' + r);
  }
  screen().SetScrollRegion(0, 3);
  screen().GotoXY(0, 1);
  screen().InsertLines(1);
  EXPECT_EQ(std::string() + Row(0)[0] + Row(1)[0] + Row(2)[0] + Row(3)[0] + Row(4)[0], "0 124");
  screen().DeleteLines(2);
  EXPECT_EQ(std::string() + Row(0)[0] + Row(1)[0] + Row(2)[0] + Row(3)[0] + Row(4)[0], "02  4");
}

// Each case rewrites row 1 and works at column 3, the d. Insert and delete shift the tail, counts
// past the edge clear from the cursor on, erase blanks without shifting, and erasing to the start
// clears columns 0-2 only.
TEST_F(ScreenTest, CharacterOperationsStayOnTheLine) {
  struct Case {
    const char* name;
    void (*op)(TConsoleScreen&);
    const char* want;
  } cases[] = {
      {"insert", [](TConsoleScreen& s) { s.InsertBlanks(2); }, "abc  defgh"},
      {"insert many", [](TConsoleScreen& s) { s.InsertBlanks(100); }, "abc       "},
      {"delete", [](TConsoleScreen& s) { s.DeleteChars(2); }, "abcfghij  "},
      {"delete many", [](TConsoleScreen& s) { s.DeleteChars(100); }, "abc       "},
      {"erase", [](TConsoleScreen& s) { s.EraseChars(2); }, "abc  fghij"},
      {"to end", [](TConsoleScreen& s) { s.EraseToEndOfLine(); }, "abc       "},
      {"to start", [](TConsoleScreen& s) { s.EraseToStartOfLine(); }, "   defghij"},
      {"line", [](TConsoleScreen& s) { s.EraseLine(); }, "          "},
  };
  for (const Case& c : cases) {
    screen().GotoXY(0, 1);
    screen().WriteText("abcdefghij");
    screen().GotoXY(3, 1);
    c.op(screen());
    EXPECT_EQ(Row(1), c.want) << c.name;
  }
}

TEST_F(ScreenTest, EraseScreenParts) {
  for (int r = 0; r < 5; ++r) {
    screen().GotoXY(0, r);
    screen().WriteText("xxxxxxxxxx");
  }
  screen().GotoXY(4, 2);
  screen().EraseToEndOfScreen();
  EXPECT_EQ(Row(2), "xxxx      ");
  EXPECT_EQ(Row(4), "          ");
  EXPECT_EQ(Row(1), "xxxxxxxxxx");
  screen().EraseToStartOfScreen();
  EXPECT_EQ(Row(0), "          ");
  EXPECT_EQ(Row(2), "          ");
}

TEST_F(ScreenTest, ErasedCellsTakeTheCurrentAttribute) {
  screen().SetAttribute(0x1E);
  screen().EraseLine();
  EXPECT_EQ(ConsoleAttribute(screen().Cell(5, 0)), 0x1E);
}

// 0x1E holds background 1, foreground colour 6 and intensity bit 0x08. Reversing swaps the colour
// fields but keeps intensity in the foreground: foreground 1+8, background 6, so 0x69. Bold adds
// 0x08 and blink 0x80.
TEST_F(ScreenTest, AttributeOperations) {
  screen().SetAttribute(0x1E);
  screen().SetReverse();
  EXPECT_EQ(screen().Attribute(), 0x69);  // colours swapped, intensity kept in place
  screen().SetReverse();                  // already reversed: no change
  EXPECT_EQ(screen().Attribute(), 0x69);
  screen().ClearReverse();
  EXPECT_EQ(screen().Attribute(), 0x1E);
  screen().SetAttribute(0x07);
  screen().SetBold();
  EXPECT_EQ(screen().Attribute(), 0x0F);
  screen().SetNormalIntensity();
  EXPECT_EQ(screen().Attribute(), 0x07);
  screen().SetBlink();
  EXPECT_EQ(screen().Attribute(), 0x87);
  screen().ClearBlink();
  screen().SetForeground(4);
  screen().SetBackground(1);
  EXPECT_EQ(screen().Attribute(), 0x14);
}

// Host colours win over the attribute calls: with both set, SetForeground(2) and ResetAttributes
// still give 0x1E. With the background left unchanged, SetAttribute(0x40) keeps background 4 and
// takes foreground 1.
TEST_F(ScreenTest, ColourOverrideFromHostOptions) {
  TScreenOptions o;
  o.color_fg = clYellow;
  o.color_bg = clBlue;
  screen().SetHostOptions(&o);
  screen().SetForeground(2);
  EXPECT_EQ(screen().Attribute(), 0x1E);
  screen().ResetAttributes();
  EXPECT_EQ(screen().Attribute(), 0x1E);
  o.color_fg = clHighlight;  // acts through its low bits
  o.color_bg = clUnchanged;
  screen().SetHostOptions(&o);
  screen().SetAttribute(0x40);
  EXPECT_EQ(screen().Attribute(), 0x41);
}

// GotoXY cancels the pending wrap, yet PopCursor still returns to column 9 of row 0.
TEST_F(ScreenTest, SavedCursorKeepsPendingWrap) {
  screen().SetAutoWrap(true);
  screen().WriteText("0123456789");
  screen().PushCursor();
  screen().GotoXY(2, 3);
  EXPECT_FALSE(screen().PendingWrap());
  screen().PopCursor();
  EXPECT_EQ(screen().CursorX(), 9);
  EXPECT_EQ(screen().CursorY(), 0);
}

// One saved cursor per screen, as terminals keep: the last one saved comes
// back as often as asked, and the screen's own overlays leave it alone.
TEST_F(ScreenTest, SavedCursorIsOnePositionTheScreenItselfLeavesAlone) {
  const auto at = [&] { return std::make_pair(screen().CursorX(), screen().CursorY()); };
  screen().GotoXY(3, 3);
  screen().PopCursor();  // nothing saved yet: nothing happens
  EXPECT_EQ(at(), std::make_pair(3, 3));
  screen().GotoXY(1, 1);
  screen().PushCursor();
  screen().GotoXY(2, 2);
  screen().PushCursor();
  screen().GotoXY(5, 4);
  // The line save keeps its own cursor at (5,4) and leaves the one pushed at (2,2) in place.
  screen().SaveLines();
  screen().GotoXY(0, 0);
  screen().RestoreSavedLines();
  EXPECT_EQ(at(), std::make_pair(5, 4));
  screen().PopCursor();
  EXPECT_EQ(at(), std::make_pair(2, 2));
  screen().GotoXY(0, 0);
  screen().PopCursor();
  EXPECT_EQ(at(), std::make_pair(2, 2));
}

// Each case writes 400 lines at the bottom of a fresh 10x5 screen. No options or a limit of 0 keep
// nothing; limits of 3 and 256 keep 4 and 257 lines.
TEST_F(ScreenTest, HistoryLimits) {
  struct Case {
    bool options;
    int max;
    size_t want;
  } cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 3, 4}, {true, 256, 257}};
  for (const Case& c : cases) {
    TMemoryConsole console(10, 5);
    TConsoleScreen& s = console.Screen(console.AllocScreen());
    TScreenOptions o;
    o.max_scroll_size = c.max;
    if (c.options) s.SetHostOptions(&o);
    s.GotoXY(0, 4);
    for (int i = 0; i < 400; ++i) s.WriteText("line\r\n");
    EXPECT_EQ(s.HistorySize(), c.want) << c.max;
  }
}

// a to e fill rows 0-4, and the line feeds after e, f and g each scroll one row off, so a, b and c
// are kept with index 1 the newest.
TEST_F(ScreenTest, HistoryKeepsScrolledLinesNewestFirst) {
  TScreenOptions o;
  screen().SetHostOptions(&o);
  for (char c = 'a'; c <= 'g'; ++c) screen().WriteText(std::string(1, c) + "\r\n");
  EXPECT_EQ(screen().HistorySize(), 3u);
  EXPECT_EQ(screen().HistoryText(1).substr(0, 1), "c");
  EXPECT_EQ(screen().HistoryText(3).substr(0, 1), "a");
  // A region below the top row scrolls nothing off the screen.
  screen().SetScrollRegion(1, 4);
  screen().GotoXY(0, 4);
  screen().WriteText("\n\n");
  EXPECT_EQ(screen().HistorySize(), 3u);
}

// The cursor clamps from (9,4) to (5,2) on the cleared 6x3 grid; three bare line feeds scroll
// without changing the column, so z prints at column 5 of row 2.
TEST_F(ScreenTest, SetSizeClearsAndClampsCursor) {
  screen().WriteText("abc");
  screen().GotoXY(9, 4);
  screen().SetSize(6, 3);
  EXPECT_EQ(screen().GetSize(), std::make_pair(6, 3));
  EXPECT_EQ(Row(0), "      ");
  EXPECT_EQ(screen().CursorX(), 5);
  EXPECT_EQ(screen().CursorY(), 2);
  screen().WriteText("\n\n\nz");
  EXPECT_EQ(Row(2), "     z");
}

// The save keeps the text and the cursor at (4,0); restoring undoes both the overwrite and the
// move to (5,3).
TEST_F(ScreenTest, SaveAndRestoreLines) {
  screen().WriteText("keep");
  screen().SaveLines();
  screen().GotoXY(0, 0);
  screen().WriteText("over");
  screen().GotoXY(5, 3);
  screen().RestoreSavedLines();
  EXPECT_EQ(Row(0), "keep      ");
  EXPECT_EQ(screen().CursorX(), 4);
  EXPECT_EQ(screen().CursorY(), 0);
}

// Four of the sixteen line feeds move down, twelve scroll. A page is the 5-row height: paging back
// gives 5, 10, then 12, clamped to the history; forward moves stop at 0.
TEST_F(ScreenTest, ScrollViewDirections) {
  TScreenOptions o;
  screen().SetHostOptions(&o);
  for (int i = 0; i < 16; ++i) screen().WriteText("x\r\n");  // 12 history lines
  ASSERT_EQ(screen().HistorySize(), 12u);
  screen().SetScrollbackView(true);
  struct Step {
    int direction, want;
  } steps[] = {{sdPageBack, 5}, {sdPageBack, 10}, {sdPageBack, 12}, {sdLineForward, 11},
               {sdPageForward, 6}, {sdNewest, 0}, {sdLineForward, 0}, {sdLineBack, 1}, {sdOldest, 12}};
  for (const Step& s : steps) {
    screen().ScrollView(s.direction);
    EXPECT_EQ(screen().ViewOffset(), s.want) << s.direction;
  }
  EXPECT_THROW(screen().ScrollView(6), TException);
}

// The fixture already holds one screen, so the loop fills every slot left; freed slot 7 is the one
// handed out next.
TEST_F(ScreenTest, ThirtyThirdScreenFails) {
  for (int i = 1; i < TConsole::kScreenCount; ++i) console.AllocScreen();
  try {
    console.AllocScreen();
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.text, MessageText("CONSOLE_ERROR_NO_SCREEN"));
  }
  console.FreeScreen(7);
  EXPECT_EQ(console.AllocScreen(), 7);
}

TEST_F(ScreenTest, ActivatingAFreeScreenFails) {
  EXPECT_THROW(console.ActivateScreen(3), TException);
  EXPECT_THROW(console.RedrawActive(), TException);
}

}  // namespace
}  // namespace talvine

namespace talvine {
namespace {

TEST(ScreenOptionsTest, DefaultHostGivesTheDefaultScreenOptions) {
  const TScreenOptions from_host = ScreenOptionsFrom(THostConfig());
  const TScreenOptions built_in;
  EXPECT_EQ(from_host.max_scroll_size, built_in.max_scroll_size);
  EXPECT_EQ(from_host.selection_type, built_in.selection_type);
  EXPECT_EQ(from_host.selection_color_bg, built_in.selection_color_bg);
  EXPECT_EQ(from_host.color_fg, built_in.color_fg);
  EXPECT_EQ(from_host.cursor_type, built_in.cursor_type);
  EXPECT_EQ(from_host.enable_beep, built_in.enable_beep);
}

}  // namespace
}  // namespace talvine

namespace talvine {

// The window changed size: what is on the screen stays, the cursor's row
// stays in view, rows that leave at the top go to the history.
TEST_F(ScreenTest, ResizeKeepsTheTextAndTheCursorRow) {
  // The prompt leaves the cursor at (2,4). Shrinking to 6x3 keeps the cursor row last, so a and b
  // go to history with b newest, and the rest is cut to six columns.
  TScreenOptions o;
  screen().SetHostOptions(&o);
  for (char c = 'a'; c <= 'd'; ++c) screen().WriteText(std::string(1, c) + std::string(9, c) + "\r\n");
  screen().WriteText("$ ");  // the prompt on the last row (10x5 screen)
  screen().Resize(6, 3);
  EXPECT_EQ(screen().GetSize(), std::make_pair(6, 3));
  EXPECT_EQ(Row(0), "cccccc");
  EXPECT_EQ(Row(1), "dddddd");
  EXPECT_EQ(Row(2), "$     ");
  EXPECT_EQ(screen().CursorX(), 2);
  EXPECT_EQ(screen().CursorY(), 2);
  EXPECT_EQ(screen().HistorySize(), 2u);
  EXPECT_EQ(screen().HistoryText(1).substr(0, 1), "b");
  // Growing pads with blanks rather than restoring cut text or history rows, and the cursor stays
  // on row 2.
  screen().Resize(12, 5);
  EXPECT_EQ(Row(0), "cccccc      ");
  EXPECT_EQ(Row(4), std::string(12, ' '));
  EXPECT_EQ(screen().CursorY(), 2);
  // The whole new grid is writable: the scroll region is the full height.
  screen().GotoXY(11, 4);
  screen().WriteText("z\r\n");
  EXPECT_EQ(Row(3).back(), 'z');
}

// A cursor near the top loses the rows below it, not the ones above.
TEST_F(ScreenTest, ResizeWithTheCursorAtTheTopDropsBottomRows) {
  screen().WriteText("top");
  screen().GotoXY(0, 4);
  screen().WriteText("bottom");
  screen().GotoXY(1, 0);
  screen().Resize(10, 2);
  EXPECT_EQ(Row(0), "top       ");
  EXPECT_EQ(screen().CursorY(), 0);
}

}  // namespace talvine
