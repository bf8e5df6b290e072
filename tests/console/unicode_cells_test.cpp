// Cells hold characters: code page bytes keep their look, wide characters
// and Cyrillic words are selected, copied and drawn whole.
#include <gtest/gtest.h>

#include "console/selection_input.h"
#include "console_fixture.h"
#include "platform/clipboard.h"

namespace talvine {
namespace {

class UnicodeCellsTest : public ConsoleTest {
 protected:
  UnicodeCellsTest() : ConsoleTest(12, 4) {}
  void Put(std::u32string_view text) {
    for (char32_t c : text) screen().PutGlyph(c);
  }
  std::string Selected(int x1, int x2) {
    screen().SetSelection(x1, 0, x2, 0);
    return console.GetSelectionText(index);
  }
};

TEST_F(UnicodeCellsTest, CodePageBytesShowAsTheirCharacters) {
  screen().PutChar(0xA0);  // CP437: á
  EXPECT_EQ(screen().UnicodeCell(0, 0).ch, U'\u00E1');
  EXPECT_EQ(screen().Cell(0, 0).ch, 0xA0u);
  EXPECT_EQ(screen().RowUtf8(0).substr(0, 2), "\u00E1");
}

TEST_F(UnicodeCellsTest, DoubleClickSelectsACyrillicWord) {
  Put(U"Привет, мир");
  for (int x : {0, 3, 5}) {
    screen().SelectWord(x, 0);
    EXPECT_EQ(console.GetSelectionText(index), "Привет") << x;
  }
  screen().SelectWord(9, 0);
  EXPECT_EQ(console.GetSelectionText(index), "мир");
}

TEST_F(UnicodeCellsTest, WideCharacterIsSelectedAsOne) {
  Put(U"a中文b");  // a, 中 in 1-2, 文 in 3-4, b
  EXPECT_EQ(Selected(1, 1), "中");
  EXPECT_EQ(Selected(2, 2), "中");  // its tail alone
  EXPECT_EQ(Selected(2, 3), "中文");
  EXPECT_EQ(Selected(0, 5), "a中文b");
  screen().SelectWord(4, 0);
  EXPECT_EQ(console.GetSelectionText(index), "a中文b");
  // Both halves are highlighted when one is selected.
  Activate();
  screen().SetSelection(2, 0, 3, 0);
  console.RedrawScreen(index);
  const TComposedScreen shown = screen().Compose();
  for (int x = 1; x <= 4; ++x) EXPECT_EQ(ConsoleAttribute(shown.lines[0][x]), 0x87) << x;
  EXPECT_EQ(ConsoleAttribute(shown.lines[0][5]), kBlankAttribute);
}

TEST_F(UnicodeCellsTest, CopyPutsUtf8OnBothClipboards) {
  Activate();
  Put(U"мир 中");
  screen().SetSelection(0, 0, 5, 0);
  console.Clear();
  CopySelection(console, index, true);
  EXPECT_EQ(ClipboardText(), "мир 中");
  // "мир 中" in base64, sent to the terminal's clipboard.
  bool sent = false;
  for (const std::string& w : console.writes) sent |= w == "\x1b]52;c;0LzQuNGAIOS4rQ==\a";
  EXPECT_TRUE(sent);
}

TEST_F(UnicodeCellsTest, TerminalGetsAWideCharacterOnce) {
  Activate();
  Put(U"a中b");
  console.UpdateScreen(index);
  ASSERT_FALSE(console.writes.empty());
  EXPECT_NE(console.writes.back().find("a中b  "), std::string::npos);
  // Half of it drawn over: the other half shows as a blank.
  screen().GotoXY(2, 0);
  screen().PutChar('x');
  console.RedrawScreen(index);
  EXPECT_NE(console.writes.back().find("a xb"), std::string::npos);
}

TEST_F(UnicodeCellsTest, ScrollBackKeepsWideCharacters) {
  TScreenOptions o;
  screen().SetHostOptions(&o);
  Put(U"中文");
  screen().WriteText("\r\n\r\n\r\n\r\n");
  ASSERT_EQ(screen().HistorySize(), 1u);
  screen().SetSelection(0, 1, 3, 1);
  EXPECT_EQ(console.GetSelectionText(index), "中文");
}

TEST_F(UnicodeCellsTest, ShrinkingCutsAWideCharacterWhole) {
  Put(U"abcdefghij中");  // 中 in the last two columns
  screen().GotoXY(9, 1);
  Put(U"中");
  screen().Resize(10, 4);
  EXPECT_EQ(screen().UnicodeCell(9, 1), kBlankCell);
}

}  // namespace
}  // namespace talvine
