/*
 * Checks printing onto one screen: ScreenPrintf writes at the cursor, a catalogue message follows
 * the earlier text and ends its line, and output longer than the formatting buffer is cut before
 * it reaches the screen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "console/screen_print.h"
#include "console_fixture.h"

namespace talvine {
namespace {

class PrintTest : public ConsoleTest {
 protected:
  PrintTest() : ConsoleTest(60, 4) {}
};

TEST_F(PrintTest, PrintfAndMessage) {
  ScreenPrintf(console, index, "%s=%d", "n", 42);
  EXPECT_EQ(Row(0).substr(0, 5), "n=42 ");
  // The message starts at column 4, right after "n=42", and leaves the cursor at the start of row
  // 1.
  SCREEN_PRINT_MSG(console, index, CONSOLE_ERROR_SCROLL_DIRECTION);
  EXPECT_EQ(Row(0).substr(4, std::strlen(MSG(CONSOLE_ERROR_SCROLL_DIRECTION))), MSG(CONSOLE_ERROR_SCROLL_DIRECTION));
  EXPECT_EQ(screen().CursorX(), 0);
  EXPECT_EQ(screen().CursorY(), 1);
}

// The screen is wide and tall enough that the cut, not the screen edge, limits the text; autowrap
// spreads it over rows.
TEST(ScreenPrintTest, LongTextIsCutAtTheBuffer) {
  TMemoryConsole console(100, 20);
  const int index = console.AllocScreen();
  console.Screen(index).SetAutoWrap(true);
  const std::string big(5000, 'x');
  ScreenPrintf(console, index, "%s", big.c_str());
  // 1023 characters: ten whole rows and 23 more.
  EXPECT_EQ(console.Screen(index).RowText(9), std::string(100, 'x'));
  EXPECT_EQ(console.Screen(index).RowText(10), std::string(23, 'x') + std::string(77, ' '));
}

}  // namespace
}  // namespace talvine
