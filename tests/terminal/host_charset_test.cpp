// What a host's bytes become on the screen with HOST_CHARSET = tables (the
// console code page, cell per byte, as always) and utf-8 (decoded
// characters, wide ones in two cells, marks joined).
#include <gtest/gtest.h>

#include <vector>

#include "emulator_fixture.h"
#include "platform/codepage.h"

namespace talvine {
namespace {

struct TStreamCase {
  const char* name;
  const char* charset;
  std::vector<std::string> reads;  // one ProcessInput each
  std::vector<std::string> rows;   // UTF-8, trailing blanks trimmed
  int cursor_x;
};

std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

const std::string kCp437Box = TCodePage::Find("437")->ToUtf8("\xD0\x9F");  // "Пр"'s first bytes as CP437

const TStreamCase kCases[] = {
    // The code-page path: one cell per byte, shown through the console code page.
    {"TablesByteCells", "tables", {"\xD0\x9F!"}, {kCp437Box + "!"}, 3},
    {"TablesHighBytes", "tables", {"\xC9\xCD\xBB"}, {"\u2554\u2550\u2557"}, 3},
    // UTF-8 decoding.
    {"Cyrillic", "utf-8", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}, {"Привет"}, 6},
    {"LatinBoxEuro", "utf-8", {"caf\xC3\xA9 \xE2\x82\xAC\xE2\x94\x8C\xE2\x94\x90"}, {"café €┌┐"}, 8},
    {"CutBetweenReads", "utf-8", {"\xD0", "\x9F\xD1", "\x80"}, {"Пр"}, 2},
    {"FourByteCutThrice", "utf-8", {"\xF0\x9F", "\x98", "\x80x"}, {"😀x"}, 3},
    {"BrokenBeforeAscii", "utf-8", {"\xD0" "A"}, {"\uFFFDA"}, 2},
    {"BrokenBeforeLead", "utf-8", {"\xE2\x94\xD0\x9F"}, {"\uFFFDП"}, 2},
    {"LoneContinuation", "utf-8", {"a\x80" "b"}, {"a\uFFFDb"}, 3},
    {"InvalidLead", "utf-8", {"\xFF\xC1z"}, {"\uFFFD\uFFFDz"}, 3},
    {"OverlongTwoBytes", "utf-8", {"\xC0\xAF" "A"}, {"\uFFFD\uFFFDA"}, 3},
    {"OverlongThreeBytes", "utf-8", {"\xE0\x80\xAF" "B"}, {"\uFFFD\uFFFD\uFFFDB"}, 4},
    {"Surrogate", "utf-8", {"\xED\xA0\x80" "C"}, {"\uFFFD\uFFFD\uFFFDC"}, 4},
    {"BeyondUnicode", "utf-8", {"\xF4\x90\x80\x80"}, {"\uFFFD\uFFFD\uFFFD\uFFFD"}, 4},
    {"CutByEscape", "utf-8", {"\xE2\x94", "\x1b[1mX"}, {"\uFFFDX"}, 2},
    {"CutByLineFeed", "utf-8", {"\xD0\r\nok"}, {"\uFFFD", "ok"}, 2},
    {"C1ControlsShowNothing", "utf-8", {"a\xC2\x9B" "b"}, {"ab"}, 2},
    // Wide characters and marks.
    {"WideTakesTwoCells", "utf-8", {"\xE4\xB8\xAD" "a"}, {"中a"}, 3},
    {"WideAtLastColumnWraps", "utf-8", {"abcdefghi\xE4\xB8\xAD"}, {"abcdefghi", "中"}, 2},
    {"WideFillsLastTwoColumns", "utf-8", {"abcdefgh\xE4\xB8\xAD"}, {"abcdefgh中"}, 9},
    {"CombiningMarkJoins", "utf-8", {"e\xCC\x81x"}, {"e\u0301x"}, 2},
    {"MarkOnWideCharacter", "utf-8", {"\xE4\xB8\xAD\xCC\x88"}, {"中\u0308"}, 2},
    {"MarkAtLastColumn", "utf-8", {"abcdefghij\xCC\x81"}, {"abcdefghij\u0301"}, 9},
    // Writing, erasing, inserting and deleting over half of a wide character.
    {"OverwriteTail", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;2HX"}, {" X文"}, 2},
    {"OverwriteLead", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;3HX"}, {"中X"}, 3},
    {"EraseFromTail", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;2H\x1b[K"}, {""}, 1},
    {"EraseCharsOverLead", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;3H\x1b[1X"}, {"中"}, 2},
    {"InsertAtTail", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;2H\x1b[1@"}, {"   文"}, 1},
    {"DeleteAtTail", "utf-8", {"\xE4\xB8\xAD\xE6\x96\x87\x1b[1;2H\x1b[P"}, {" 文"}, 1},
    {"InsertPushesWideOffTheEdge", "utf-8", {"abcdefgh\xE4\xB8\xAD\x1b[1;1H\x1b[1@"}, {" abcdefgh"}, 0},
};

class HostCharsetTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(HostCharsetTest, ScreenShows) {
  const TStreamCase& c = GetParam();
  EmulatorHarness<> h(10, 4);
  h.options.SetOption("HOST_CHARSET", c.charset);
  h.Start("xterm", ShippedTermcap());
  for (const std::string& read : c.reads) h.Feed(read);
  for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(Trimmed(h.screen().RowUtf8(int(y))), c.rows[y]) << "row " << y;
  EXPECT_EQ(h.screen().CursorX(), c.cursor_x);
}

INSTANTIATE_TEST_SUITE_P(Streams, HostCharsetTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys carry console code page bytes (CP437 in the memory console): a UTF-8
// host gets the character in UTF-8, a host on tables the byte as before.
TEST(HostCharsetKeys, TypedCharacterLeavesInTheHostsCharset) {
  for (const char* charset : {"tables", "utf-8"}) {
    EmulatorHarness<> h(10, 4);
    h.options.SetOption("HOST_CHARSET", charset);
    h.Start("xterm", ShippedTermcap());
    TInputRecord r = MakeKeyRecord(0, 0x82, 0);  // é
    h.emulator->ProcessKey(r);
    h.emulator->ProcessKey(MakeKeyRecord('A', 'a', 0));
    EXPECT_EQ(h.Output(), std::string(charset) == "tables" ? "\x82" "a" : "\xC3\xA9" "a") << charset;
  }
}

// Keys carry the Unicode character: a UTF-8 host gets every one, a host on
// the tables only those of the console code page (CP437 here); Alt puts ESC
// before the character, as xterm sends it; Ctrl+Space is NUL.
TEST(HostCharsetKeys, UnicodeCharactersAndAltKeysLeaveAsTheHostReadsThem) {
  struct Case {
    TInputRecord key;
    std::string tables, utf8;
  };
  const Case cases[] = {
      {MakeKeyRecord(0, 0x82, 0, U'é'), "\x82", "\xC3\xA9"},
      {MakeKeyRecord(0, 0, 0, U'中'), "", "\xE4\xB8\xAD"},
      {MakeKeyRecord(0, 0, 0, U'😀'), "", "\xF0\x9F\x98\x80"},
      {MakeKeyRecord(0, 0, LEFT_ALT_PRESSED, U'Ж'), "", "\x1b\xD0\x96"},
      {MakeKeyRecord('B', 0, LEFT_ALT_PRESSED, U'b'), "\x1b" "b", "\x1b" "b"},
      {MakeKeyRecord('B', 2, LEFT_ALT_PRESSED | LEFT_CTRL_PRESSED, 2), "\x1b\x02", "\x1b\x02"},
      {MakeKeyRecord(VK_SPACE, 0, LEFT_CTRL_PRESSED), std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const char* charset : {"tables", "utf-8"}) {
    for (const Case& c : cases) {
      EmulatorHarness<> h(10, 4);
      h.options.SetOption("HOST_CHARSET", charset);
      h.Start("xterm", ShippedTermcap());
      h.emulator->ProcessKey(c.key);
      EXPECT_EQ(h.Output(), std::string(charset) == "tables" ? c.tables : c.utf8)
          << charset << " " << uint32_t(c.key.event.key.unicode_char);
    }
  }
}

TEST(HostCharsetTitle, Utf8TitleIsKeptInTheConsoleCodePage) {
  EmulatorHarness<> h(10, 4);
  h.options.SetOption("HOST_CHARSET", "utf-8");
  h.Start("xterm", ShippedTermcap());
  h.Feed("\x1b]0;caf\xC3\xA9\a");
  EXPECT_EQ(h.emulator->HostTitle(), "caf\x82");
}

TEST(HostCharsetOption, UnknownValueIsRefused) {
  THostConfig options;
  EXPECT_ANY_THROW(options.SetOption("HOST_CHARSET", "utf-16"));
  options.SetOption("HOST_CHARSET", "UTF-8");
  EXPECT_TRUE(options.HostUtf8());
}

}  // namespace
}  // namespace talvine
