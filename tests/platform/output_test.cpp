// Code pages and what the terminal writer sends.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/terminal_writer.h"

namespace talvine {
namespace {

TEST(CodePageTest, RoundTripsAndGlyphs) {
  struct Case {
    const char* page;
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {"866", 0x80, "\xd0\x90"},      {"866", 0xfe, "\xe2\x96\xa0"}, {"437", 0xb2, "\xe2\x96\x93"},
      {"437", 0x82, "\xc3\xa9"},      {"1251", 0xc0, "\xd0\x90"},    {"koi8-r", 0xc1, "\xd0\xb0"},
      {"8859-1", 0xe9, "\xc3\xa9"},   {"866", 0x1b, "\xe2\x86\x90"}, {"866", 0x01, "\xe2\x98\xba"},
  };
  for (const Case& c : cases) {
    const TCodePage* cp = TCodePage::Find(c.page);
    ASSERT_NE(cp, nullptr) << c.page;
    EXPECT_EQ(cp->Utf8(c.byte), c.utf8) << c.page << " " << int(c.byte);
    if (c.byte >= 0x80) {
      EXPECT_EQ(cp->FromUtf8(c.utf8), std::string(1, static_cast<char>(c.byte))) << c.page;
    }
  }
  EXPECT_EQ(TCodePage::Find("utf-16"), nullptr);
  // Undefined and C1 bytes never reach the terminal as themselves.
  EXPECT_EQ(TCodePage::Find("1251")->Utf8(0x98), "?");
  EXPECT_EQ(TCodePage::Find("8859-1")->Utf8(0x85), "?");
  // A glyph that stands for a control byte does not type that byte.
  EXPECT_EQ(TCodePage::Find("437")->FromUtf8("\xe2\x98\xba"), "");
}

TEST(TerminalWriterTest, ColoursMapWindowsToAnsi) {
  struct Case {
    uint16_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x01, "\x1b[0;34;40m"}, {0x04, "\x1b[0;31;40m"},
      {0x1E, "\x1b[0;93;44m"}, {0x70, "\x1b[0;30;47m"}, {0x87, "\x1b[0;37;100m"},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeSgr(c.attr), c.sgr) << c.attr;
}

TEST(TerminalWriterTest, RowSendsColourChangesOnlyAndClips) {
  TTerminalWriter w(*TCodePage::Find("437"));
  w.SetClip({3, 2});
  const TCell cells[4] = {{'a', 7}, {'b', 7}, {'c', 0x1F}, {'d', 7}};
  w.Row(0, cells, 4);
  w.Row(5, cells, 4);  // below the terminal: nothing
  EXPECT_EQ(w.Take(), "\x1b[1;1H\x1b[0;37;40mab\x1b[0;97;44mc");
}

TEST(TerminalWriterTest, TitleAndClipboard) {
  TTerminalWriter w(*TCodePage::Find("866"));
  w.Title("T\x07\x80");
  w.Clipboard("hi!");
  EXPECT_EQ(w.Take(), "\x1b]2;T\xd0\x90\a\x1b]52;c;aGkh\a");
}

}  // namespace
}  // namespace talvine
