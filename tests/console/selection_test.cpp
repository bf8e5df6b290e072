/*
 * Checks selection on a 10x5 screen holding three sample rows: which text each selection kind
 * copies, how history and scrolling shift selection coordinates, and how words, highlighting,
 * mouse drags, clicks, the wheel and scroll-lock keys drive selection, the clipboard and the
 * scrollback view. Selection y is 0 at the top screen row, negative further down and positive into
 * history.
 */
#include <gtest/gtest.h>

#include "console/selection_input.h"
#include "console_fixture.h"
#include "platform/clipboard.h"

namespace talvine {
namespace {

class SelectionTest : public ConsoleTest {
 protected:
  SelectionTest() : ConsoleTest(10, 5) {
    const char* rows[] = {"first row ", "second row", "third  row", "", ""};
    for (int r = 0; r < 3; ++r) {
      screen().GotoXY(0, r);
      screen().WriteText(rows[r]);
    }
  }
  // Sets host options of the given kind, or none, then selects from column 6 of row 0 to column 2
  // of row 2.
  std::string Select(int type, bool with_options, bool trim = false) {
    TScreenOptions o;
    o.selection_type = type;
    o.selection_trim = trim;
    screen().SetHostOptions(with_options ? &o : nullptr);
    // From (6, row 0) to (2, row 2); y counts down from the view offset.
    screen().SetSelection(6, 0, 2, -2);
    return console.GetSelectionText(index);
  }
  // Sixteen lines of history on the active screen.
  void FillHistory() {
    TScreenOptions o;
    screen().SetHostOptions(&o);
    for (int i = 0; i < 20; ++i) screen().WriteText("x\r\n");
    Activate();
  }
};

// Block copies columns 2-6 of each row; stream lines run from column 6 of row 0 through all of row
// 1 to columns 0-2 of row 2.
TEST_F(SelectionTest, ThreeKinds) {
  EXPECT_EQ(Select(stBlock, true), "rst r\r\ncond \r\nird  ");
  EXPECT_EQ(Select(stStreamLines, true), "row \r\nsecond row\r\nthi");
  // A host's stream: LF after each row, its trailing blanks dropped.
  EXPECT_EQ(Select(stStream, true), "row\nsecond row\nthi");
  // Without host options: a stream selection joined with nothing.
  EXPECT_EQ(Select(stBlock, false), "row second rowthi");
}

TEST_F(SelectionTest, EndsInEitherOrder) {
  TScreenOptions o;
  o.selection_type = stStreamLines;
  screen().SetHostOptions(&o);
  screen().SetSelection(2, -2, 6, 0);
  EXPECT_EQ(console.GetSelectionText(index), "row \r\nsecond row\r\nthi");
}

TEST_F(SelectionTest, TrimRemovesTrailingBlanksPerRow) {
  EXPECT_EQ(Select(stStreamLines, true, true), "row\r\nsecond row\r\nthi");
  screen().SetSelection(0, -3, 9, -4);
  EXPECT_EQ(console.GetSelectionText(index), "\r\n");
}

// The line feed on the bottom row scrolls the first row into history, where y 1 reaches it while y
// 0 is now the second row.
TEST_F(SelectionTest, HistoryRowsAreSelectable) {
  TScreenOptions o;
  o.selection_type = stStreamLines;
  screen().SetHostOptions(&o);
  screen().GotoXY(0, 4);
  screen().WriteText("\n");  // "first row " goes to the history
  screen().SetSelection(0, 1, 5, 0);
  EXPECT_EQ(console.GetSelectionText(index), "first row \r\nsecond");
}

// y -1 selects "second"; when a row scrolls off, the selection moves up with its text, so the copy
// is unchanged.
TEST_F(SelectionTest, ScrollingMovesTheSelectionWithTheText) {
  TScreenOptions o;
  screen().SetHostOptions(&o);
  screen().SetSelection(0, -1, 5, -1);
  screen().GotoXY(0, 4);
  screen().WriteText("\n");
  EXPECT_EQ(console.GetSelectionText(index), "second");
}

// A click inside a word takes the whole word; the blank at column 5 between two words is taken
// alone.
TEST_F(SelectionTest, WordSelection) {
  struct Case {
    int x, y;
    const char* want;
  } cases[] = {{2, 0, "first"}, {8, -1, "row"}, {5, 0, " "}, {0, -2, "third"}};
  for (const Case& c : cases) {
    screen().SelectWord(c.x, c.y);
    EXPECT_EQ(console.GetSelectionText(index), c.want) << c.x << "," << c.y;
  }
}

// The highlight exists only in what is drawn: the output changes colour just before ir, while the
// stored cell keeps 0x07.
TEST_F(SelectionTest, HighlightUsesSelectionColours) {
  Activate();
  screen().SetSelection(1, 0, 2, 0);
  console.UpdateScreen(index);
  console.RedrawActive();
  // Default colours: foreground kept, background intensity set.
  EXPECT_NE(console.writes.back().find("\x1b[100mir"), std::string::npos) << console.writes.back();
  EXPECT_EQ(ConsoleAttribute(screen().Cell(1, 0)), 0x07);
}

// Pressing on screen row 1 starts a drag; moving to (4,2) puts the end at y -2. Releasing copies
// from column 0 of row 1 to column 4 of row 2 and clears the selection.
TEST_F(SelectionTest, MouseDragCopiesAndClears) {
  Activate();
  TMouseSelection mouse;
  auto event = [](int x, int y, uint32_t buttons, uint32_t flags) {
    TMouseEventRecord m{};
    m.x = static_cast<int16_t>(x), m.y = static_cast<int16_t>(y);
    m.button_state = buttons;
    m.event_flags = flags;
    return m;
  };
  SetClipboardText("");
  mouse.HandleMouse(console, index, event(0, 1, FROM_LEFT_1ST_BUTTON_PRESSED, 0), false);
  EXPECT_TRUE(mouse.Dragging());
  mouse.HandleMouse(console, index, event(4, 2, FROM_LEFT_1ST_BUTTON_PRESSED, MOUSE_MOVED), false);
  int x1, y1, x2, y2;
  screen().GetSelection(x1, y1, x2, y2);
  EXPECT_EQ(x2, 4);
  EXPECT_EQ(y2, -2);
  mouse.HandleMouse(console, index, event(4, 2, 0, 0), false);
  EXPECT_FALSE(mouse.Dragging());
  EXPECT_EQ(ClipboardText(), "second rowthird");  // without host options: a stream
  EXPECT_FALSE(screen().HasSelection());
  EXPECT_EQ(mouse.HandleMouse(console, index, event(1, 1, RIGHTMOST_BUTTON_PRESSED, 0), false),
            TMouseSelection::kPaste);
}

// With no copy delay the double click at (8,1) copies "row" at once; true keeps the selection
// afterwards, false drops it.
TEST_F(SelectionTest, DoubleClickCopiesWordAndKeepsItWhenAsked) {
  Activate();
  TMouseSelection mouse;
  mouse.copy_delay_ms = 0;
  TMouseEventRecord m{};
  m.x = 8, m.y = 1;
  m.button_state = FROM_LEFT_1ST_BUTTON_PRESSED;
  m.event_flags = DOUBLE_CLICK;
  mouse.HandleMouse(console, index, m, true);
  EXPECT_EQ(ClipboardText(), "row");
  EXPECT_TRUE(screen().HasSelection());
  mouse.HandleMouse(console, index, m, false);
  EXPECT_FALSE(screen().HasSelection());
}

// Keys other than Scroll Lock pass through while the view is off; once on, Page Up goes back one
// 5-row page, Home to the oldest line, and other keys are swallowed.
TEST_F(SelectionTest, ScrollLockKeysDriveTheView) {
  FillHistory();
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord('A', 'a', 0)), kViewNotMine);
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord(VK_SCROLL, 0, 0)), kViewOn);
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord(VK_PRIOR, 0, ENHANCED_KEY)), kViewConsumed);
  EXPECT_EQ(screen().ViewOffset(), 5);
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord('A', 'a', 0)), kViewConsumed);
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord(VK_HOME, 0, ENHANCED_KEY)), kViewConsumed);
  EXPECT_EQ(screen().ViewOffset(), static_cast<int>(screen().HistorySize()));
  EXPECT_EQ(HandleScrollbackKey(console, index, MakeKeyRecord(VK_SCROLL, 0, 0)), kViewOff);
  EXPECT_FALSE(screen().ScrollbackView());
}

// The wheel amount sits in the high 16 bits of button_state, a down step as its 16-bit two's
// complement. Down with the view off does nothing; up enters at offset 3; down again leaves.
TEST_F(SelectionTest, WheelEntersAndLeavesTheView) {
  FillHistory();
  TMouseSelection mouse;
  TMouseEventRecord up{}, down{};
  up.event_flags = down.event_flags = MOUSE_WHEELED;
  up.button_state = static_cast<uint32_t>(kWheelDelta) << 16;
  down.button_state = static_cast<uint32_t>(static_cast<uint16_t>(-kWheelDelta)) << 16;
  EXPECT_EQ(mouse.HandleMouse(console, index, down, false), TMouseSelection::kNone);
  EXPECT_EQ(mouse.HandleMouse(console, index, up, false), TMouseSelection::kViewEntered);
  EXPECT_EQ(screen().ViewOffset(), 3);
  EXPECT_EQ(mouse.HandleMouse(console, index, down, false), TMouseSelection::kViewLeft);
  EXPECT_FALSE(screen().ScrollbackView());
}

}  // namespace
}  // namespace talvine
