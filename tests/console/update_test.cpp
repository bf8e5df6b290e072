#include <gtest/gtest.h>

#include "console_fixture.h"

namespace talvine {
namespace {

class UpdateTest : public ConsoleTest {
 protected:
  UpdateTest() : ConsoleTest(20, 25) {}
};

TEST_F(UpdateTest, ChangedBandIsWrittenInOneWrite) {
  Activate();
  console.BeginUpdate(index);
  screen().GotoXY(0, 3);
  screen().WriteText("three");
  screen().GotoXY(0, 20);
  screen().WriteText("twenty");
  console.UpdateScreen(index);
  ASSERT_EQ(console.rows_writes.size(), 1u);
  EXPECT_EQ(console.rows_writes[0].first, 3);
  EXPECT_EQ(console.rows_writes[0].last, 20);
  EXPECT_EQ(console.writes.size(), 1u);
  EXPECT_EQ(console.cursor_moves.back(), std::make_pair(6, 20));
}

TEST_F(UpdateTest, OneRowChangeWritesOneRow) {
  Activate();
  console.BeginUpdate(index);
  screen().GotoXY(2, 7);
  screen().WriteText("x");
  console.UpdateScreen(index);
  ASSERT_EQ(console.rows_writes.size(), 1u);
  EXPECT_EQ(console.rows_writes[0].first, 7);
  EXPECT_EQ(console.rows_writes[0].last, 7);
  // The bytes sent hold that one row and nothing of the others.
  ASSERT_EQ(console.writes.size(), 1u);
  EXPECT_NE(console.writes[0].find("\x1b[8;1H"), std::string::npos);
  EXPECT_EQ(console.writes[0].find("\x1b[9;1H"), std::string::npos);
}

TEST_F(UpdateTest, NoChangeWritesNoRowsButSetsCursor) {
  Activate();
  console.BeginUpdate(index);
  screen().GotoXY(4, 4);
  console.UpdateScreen(index);
  EXPECT_TRUE(console.rows_writes.empty());
  ASSERT_EQ(console.cursor_moves.size(), 1u);
  EXPECT_EQ(console.cursor_moves[0], std::make_pair(4, 4));
}

TEST_F(UpdateTest, BackgroundScreenOutputShowsOnlyOnActivation) {
  Activate();
  const int other = console.AllocScreen();
  console.BeginUpdate(other);
  console.Screen(other).WriteText("behind");
  console.UpdateScreen(other);
  EXPECT_TRUE(console.rows_writes.empty());
  EXPECT_TRUE(console.writes.empty());
  console.ActivateScreen(other);
  ASSERT_EQ(console.rows_writes.size(), 1u);
  EXPECT_EQ(console.rows_writes[0].first, 0);
  EXPECT_EQ(console.rows_writes[0].last, 24);
  EXPECT_EQ(console.rows_writes[0].text[0].substr(0, 6), "behind");
  console.Clear();
  console.ActivateScreen(other);  // already active: nothing is redrawn
  EXPECT_TRUE(console.rows_writes.empty());
}

TEST_F(UpdateTest, ScrollbackViewShowsHistoryAboveTheGrid) {
  TScreenOptions o;
  screen().SetHostOptions(&o);
  Activate();
  for (int i = 0; i < 30; ++i) screen().WriteText(("L" + std::to_string(i) + "\r\n").c_str());
  screen().SetScrollbackView(true);
  console.Clear();
  screen().ScrollView(sdLineBack);
  ASSERT_EQ(console.rows_writes.size(), 1u);
  // Live row 0 held L6; one line back shows L5 above it.
  EXPECT_EQ(console.rows_writes[0].text[0].substr(0, 2), "L5");
  EXPECT_EQ(console.rows_writes[0].text[1].substr(0, 2), "L6");
  EXPECT_EQ(Row(0).substr(0, 2), "L6");  // the live grid is unchanged
}

TEST_F(UpdateTest, BlockCursorHidesTheCursor) {
  TScreenOptions o;
  o.cursor_block = true;
  screen().SetHostOptions(&o);
  screen().WriteText("ab");
  screen().GotoXY(1, 0);
  console.ActivateScreen(index);
  EXPECT_EQ(console.rows_writes[0].text[0].substr(0, 2), "a ");
  EXPECT_NE(console.writes.back().find("\x1b[?25l"), std::string::npos);
  EXPECT_EQ(screen().Cell(1, 0).ch, 'b');
}

struct TaskbarCase {
  int position;
  std::vector<std::pair<int, std::string>> rows;  // row, expected text
};

class TaskbarTest : public ConsoleTest {
 protected:
  TaskbarTest() : ConsoleTest(12, 4) {}
};

TEST_F(TaskbarTest, FourPositions) {
  const TaskbarCase cases[] = {
      {tbBottom, {{3, "\xfe one\xb2 two\xb2 "}, {0, "live        "}}},
      {tbTop, {{0, "\xfe one\xb2 two\xb2 "}}},
      {tbLeft, {{0, "\xfe one       "}, {1, "\xb2 two       "}, {2, "\xb2 three     "}}},
      {tbRight, {{0, "live \xfe one  "}, {2, "     \xb2 three"}}},
  };
  // The main screen (index 0) never shows the taskbar; take another.
  const int s = console.AllocScreen();
  console.Screen(s).WriteText("live");
  console.ActivateScreen(s);
  console.SetTaskbarEntries({"\xfe one", "\xb2 two", "\xb2 three"});
  console.SetTaskbarShown(true);
  for (const TaskbarCase& c : cases) {
    console.SetTaskbarPosition(c.position);
    console.Clear();
    console.RedrawActive();
    ASSERT_EQ(console.rows_writes.size(), 1u);
    for (const auto& [row, text] : c.rows)
      EXPECT_EQ(console.rows_writes[0].text[row], text.substr(0, 12)) << c.position << " row " << row;
  }
  EXPECT_EQ(console.rows_writes[0].text[0].size(), 12u);
  // The taskbar row has the taskbar colour; the live grid stays as it was.
  EXPECT_EQ(console.Screen(s).Cell(0, 3).ch, ' ');
  EXPECT_EQ(console.Screen(s).CursorX(), 4);
  EXPECT_EQ(console.Screen(s).HistorySize(), 0u);
  // Not on the main screen.
  console.Clear();
  console.ActivateScreen(index);
  EXPECT_EQ(console.rows_writes[0].text[0], std::string(12, ' '));
}

// A host's screen leaves a taskbar at the top or bottom a row of its own:
// the screen is one row shorter, and below a top taskbar its rows, its
// cursor and the mouse are one window row lower.
TEST_F(TaskbarTest, HostScreenBesideItsOwnTaskbarRow) {
  struct RowCase {
    int position;
    int screen_rows, top;  // of a host screen in the 4-row window
    int bar_row, first_host_row;
  };
  const RowCase cases[] = {
      {tbBottom, 3, 0, 3, 0},
      {tbTop, 3, 1, 0, 1},
      {tbLeft, 4, 0, 0, 0},  // the sides cover the host's rows as before
  };
  const int s = console.AllocScreen();
  TConsoleScreen& host = console.Screen(s);
  host.SetTaskbarRow(true);
  console.ActivateScreen(s);
  console.SetTaskbarEntries({"\xfe one"});
  console.SetTaskbarShown(true);
  for (const RowCase& c : cases) {
    console.SetTaskbarPosition(c.position);
    EXPECT_EQ(console.ScreenRows(host, 4), c.screen_rows) << c.position;
    EXPECT_EQ(console.ScreenTop(host), c.top) << c.position;
    console.ResizeScreens(12, 4);
    EXPECT_EQ(host.GetSize().second, c.screen_rows) << c.position;
    host.GotoXY(0, 0);
    host.WriteText("first");
    host.GotoXY(2, c.screen_rows - 1);
    host.WriteText("last");
    console.Clear();
    console.RedrawActive();
    ASSERT_EQ(console.rows_writes.size(), 1u);
    const std::vector<std::string>& rows = console.rows_writes[0].text;
    EXPECT_EQ(rows[c.bar_row].substr(0, 5), "\xfe one") << c.position;
    if (c.position != tbLeft) {
      EXPECT_EQ(rows[c.first_host_row].substr(0, 5), "first") << c.position;
      EXPECT_EQ(rows[c.first_host_row + c.screen_rows - 1].substr(2, 4), "last") << c.position;
    }
    EXPECT_EQ(console.cursor_moves.back(), std::make_pair(6, c.top + c.screen_rows - 1)) << c.position;
    // A change of one host row is written at its window row.
    console.Clear();
    console.BeginUpdate(s);
    const char mark = static_cast<char>('a' + c.position);
    host.GotoXY(0, 1);
    host.WriteText(std::string(1, mark));
    console.UpdateScreen(s);
    ASSERT_EQ(console.rows_writes.size(), 1u) << c.position;
    EXPECT_EQ(console.rows_writes[0].first, 1 + c.top) << c.position;
    EXPECT_EQ(console.rows_writes[0].text[0][0], mark) << c.position;
  }
  // Hidden, the taskbar gives its row back.
  console.SetTaskbarPosition(tbTop);
  console.SetTaskbarShown(false);
  EXPECT_EQ(console.ScreenRows(host, 4), 4);
  EXPECT_EQ(console.ScreenTop(host), 0);
}

TEST(TerminalOutputTest, RedrawIsOneWriteWithColoursInUtf8) {
  LoadCatalogue("TAEng.lng");
  TMemoryConsole console(4, 2, *TCodePage::Find("866"));
  const int s = console.AllocScreen();
  console.Screen(s).SetAttribute(0x1C);  // light red on blue
  console.Screen(s).WriteText("\x80\xe0");  // Cyrillic A and r in CP866
  console.ActivateScreen(s);
  ASSERT_EQ(console.writes.size(), 1u);
  const std::string& w = console.writes[0];
  EXPECT_NE(w.find("\x1b[0;91;44m\xd0\x90\xd1\x80"), std::string::npos) << w;
}

}  // namespace
}  // namespace talvine
