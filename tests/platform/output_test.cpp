// Code pages and what the terminal writer sends.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/terminal_colours.h"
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
    // Only bytes from 0x80 up are checked in reverse: the control-range bytes map to glyphs that,
    // as shown below, FromUtf8 does not turn back into control bytes.
    if (c.byte >= 0x80) {
      EXPECT_EQ(cp->FromUtf8(c.utf8), std::string(1, static_cast<char>(c.byte))) << c.page;
    }
  }
  // An unknown page name gives null.
  EXPECT_EQ(TCodePage::Find("utf-16"), nullptr);
  // Undefined and C1 bytes never reach the terminal as themselves.
  EXPECT_EQ(TCodePage::Find("1251")->Utf8(0x98), "?");
  EXPECT_EQ(TCodePage::Find("8859-1")->Utf8(0x85), "?");
  // A glyph that stands for a control byte does not type that byte.
  EXPECT_EQ(TCodePage::Find("437")->FromUtf8("\xe2\x98\xba"), "");
}

// With known false the terminal's current style is unknown, so the output starts with a reset even
// when from equals to; with known true, equal styles give an empty string. Where ending attributes
// one by one is longer, a reset wins: bold red to plain is "0", not "22;39". Palette colours 9 and
// 12 use the bright codes 91 and 104 unless kIndexedForm asks for 38;5.
TEST(TerminalWriterTest, SgrChangeIsTheShortest) {
  const TStyle plain{}, red{PaletteColour(1), kDefaultColour, 0};
  const TStyle bold_red{PaletteColour(1), kDefaultColour, kBold};
  const TStyle dim_red{PaletteColour(1), kDefaultColour, kDim};
  const TStyle rgb{RgbColour(1, 2, 3), PaletteColour(200), kUnderline | kItalic};
  struct Case {
    TStyle from;
    bool known;
    TStyle to;
    const char* sgr;
  } cases[] = {
      {plain, false, plain, "\x1b[0m"},
      {plain, true, plain, ""},
      {plain, true, red, "\x1b[31m"},
      {red, true, bold_red, "\x1b[1m"},
      {bold_red, true, dim_red, "\x1b[22;2m"},  // 22 ends bold and dim alike
      {bold_red, true, plain, "\x1b[0m"},       // shorter than 22;39
      {red, true, TStyle{PaletteColour(9), PaletteColour(12), 0}, "\x1b[91;104m"},
      {red, true, TStyle{PaletteColour(1) | kIndexedForm, kDefaultColour, 0}, "\x1b[38;5;1m"},
      {plain, false, rgb, "\x1b[0;3;4;38;2;1;2;3;48;5;200m"},
      {rgb, true, TStyle{RgbColour(1, 2, 3), kDefaultColour, kUnderline}, "\x1b[23;49m"},
      {plain, true, TStyle{kDefaultColour, kDefaultColour, kBlink | kReverse | kInvisible | kStrike},
       "\x1b[5;7;8;9m"},
      {TStyle{kDefaultColour, kDefaultColour, kBlink | kReverse | kInvisible | kStrike | kUnderline}, true,
       TStyle{kDefaultColour, kDefaultColour, kUnderline}, "\x1b[0;4m"},  // a reset is shorter
  };
  for (const Case& c : cases) EXPECT_EQ(SgrChange(c.from, c.known, c.to), c.sgr) << c.sgr;
}

// RGB 255,128,0 becomes palette 208 at 256 colours and 3 at 16. Palette 88 and 196 fall to 1 and 9
// at 16 colours, while the default colour and anything at full depth pass through. ColourDepthOf
// lets a name such as "truecolor" or "24bit" win over the count. With no name it keeps 256 but
// raises 8 and -1 to 16.
TEST(TerminalWriterTest, ColoursTheTerminalLacksBecomeTheNearest) {
  EXPECT_EQ(ColourForDepth(RgbColour(255, 128, 0), 256), PaletteColour(208));
  EXPECT_EQ(ColourForDepth(RgbColour(128, 128, 128), 256), PaletteColour(244));
  EXPECT_EQ(ColourForDepth(RgbColour(255, 128, 0), 16), PaletteColour(3));
  EXPECT_EQ(ColourForDepth(PaletteColour(88), 16), PaletteColour(1));
  EXPECT_EQ(ColourForDepth(PaletteColour(196), 16), PaletteColour(9));
  EXPECT_EQ(ColourForDepth(PaletteColour(5), 16), PaletteColour(5));
  EXPECT_EQ(ColourForDepth(kDefaultColour, 16), kDefaultColour);
  EXPECT_EQ(ColourForDepth(RgbColour(9, 8, 7), 1 << 24), RgbColour(9, 8, 7));
  EXPECT_EQ(ColourDepthOf("truecolor", 8), 1 << 24);
  EXPECT_EQ(ColourDepthOf("24bit", -1), 1 << 24);
  EXPECT_EQ(ColourDepthOf("", 256), 256);
  EXPECT_EQ(ColourDepthOf("", 8), 16);
  EXPECT_EQ(ColourDepthOf("", -1), 16);
}

TEST(TerminalWriterTest, TerminfoColoursAreReadFromTheCompiledEntry) {
  // Header, names "x|y\0", two booleans, then numbers; `colors` is the 14th.
  auto entry = [](bool wide, int colors) {
    std::string b;
    auto put16 = [&](int v) { b += char(v & 255), b += char((v >> 8) & 255); };
    // These are six little-endian 16-bit header words. The first tells narrow from wide entries,
    // then 4, 2 and 14 give the sizes of the names, booleans and numbers, and the last two give no
    // strings.
    put16(wide ? 01036 : 0432), put16(4), put16(2), put16(14), put16(0), put16(0);
    b += std::string("x|y", 3) + '\0';
    b += std::string(2, '\1');
    for (int i = 0; i < 14; ++i) {
      const int v = i == 13 ? colors : -1;
      put16(v);
      // In the wide form each number takes 32 bits, so its high half follows the low one; -1
      // becomes 0xFFFF in both halves.
      if (wide) put16(v < 0 ? 0xFFFF : v >> 16);
    }
    return b;
  };
  EXPECT_EQ(TerminfoColors(entry(false, 256)), 256);
  EXPECT_EQ(TerminfoColors(entry(true, 1 << 24)), 1 << 24);
  EXPECT_EQ(TerminfoColors(entry(false, 8)), 8);
  // The narrow entry's numbers start at byte 18 (12 header, 4 names, 2 booleans), so colors lies
  // at bytes 44 and 45; 30 bytes end before it and give -1.
  EXPECT_EQ(TerminfoColors(entry(false, 8).substr(0, 30)), -1);  // cut short
  EXPECT_EQ(TerminfoColors("not terminfo"), -1);
}

// SetClip({3, 2}) lets through three cells of each row and only rows 0 and 1, so 'd' is cut and
// row 5 sends nothing. Each row starts with a 1-based cursor move, and an SGR is sent only where
// the style changes, so 'a' and 'b' share one. Attribute 7 gives 37;40 after a reset, and 0x1F
// gives 97;44.
TEST(TerminalWriterTest, RowSendsStyleChangesOnlyAndClips) {
  TTerminalWriter w(*TCodePage::Find("437"));
  w.SetClip({3, 2});
  const TCell cells[4] = {StyledCell('a', ConsoleStyle(7)), StyledCell('b', ConsoleStyle(7)),
                          StyledCell('c', ConsoleStyle(0x1F)), StyledCell('d', ConsoleStyle(7))};
  w.Row(0, cells, 4);
  w.Row(5, cells, 4);  // below the terminal: nothing
  EXPECT_EQ(w.Take(), "\x1b[1;1H\x1b[0;37;40mab\x1b[97;44mc");
}

TEST(TerminalWriterTest, TableColoursAndDepth) {
  TColourTable table;
  TCell cell = StyledCell('x', kDefaultBlankCell);
  // table.Code stores the RGB value and returns the code kept in the cell; Row needs the table to
  // turn that code back into a colour.
  cell.fg = table.Code(RgbColour(255, 128, 0));
  cell.flags = kBold;
  TTerminalWriter w(*TCodePage::Find("437"));
  w.Row(0, &cell, 1, &table);
  EXPECT_EQ(w.Take(), "\x1b[1;1H\x1b[0;1;38;2;255;128;0mx");
  // At 256 colours the same cell is sent as palette 208, as ColourForDepth chose above, and again
  // after a full reset.
  w.SetColourDepth(256);
  w.Row(0, &cell, 1, &table);
  EXPECT_EQ(w.Take(), "\x1b[1;1H\x1b[0;1;38;5;208mx");
}

TEST(TerminalWriterTest, TitleAndClipboard) {
  TTerminalWriter w(*TCodePage::Find("866"));
  // The title is converted from code page 866: the BEL byte is left out, since BEL ends the OSC,
  // and 0x80 becomes its UTF-8 form. The clipboard goes out as OSC 52 in base64, "aGkh" for "hi!".
  w.Title("T\x07\x80");
  w.Clipboard("hi!");
  EXPECT_EQ(w.Take(), "\x1b]2;T\xd0\x90\a\x1b]52;c;aGkh\a");
}

}  // namespace
}  // namespace talvine
