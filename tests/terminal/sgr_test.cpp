// SGR as xterm reads it: a table of parameter strings and the style they
// leave, then the same bytes through the emulators of the ECMA-48 entries,
// which keep default, 256 and RGB colours in the cells.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "terminal/sgr.h"

namespace talvine {
namespace {

TStyle Style(TColour fg, TColour bg, uint8_t flags = 0) { return TStyle{fg, bg, flags}; }
constexpr TColour D = kDefaultColour;
TColour P(int n) { return PaletteColour(n); }

struct TSgrCase {
  const char* parameters;
  TStyle want;
};

const TSgrCase kCases[] = {
    {"", Style(D, D)},
    {"1;2;3;4;5;7;8;9", Style(D, D, kBold | kDim | kItalic | kUnderline | kBlink | kReverse | kInvisible | kStrike)},
    {"1;2;3;4;5;7;8;9;22;23;24;25;27;28;29", Style(D, D)},
    {"1;2;22;1", Style(D, D, kBold)},
    {"4:3", Style(D, D, kUnderline)},
    {"4;4:0", Style(D, D)},
    {"21", Style(D, D, kUnderline)},  // doubly underlined, shown as underlined
    {"31;42", Style(P(1), P(2))},
    {"37;47;39;49", Style(D, D)},
    {"91;107", Style(P(9), P(15))},
    {"38;5;196;48;5;21", Style(P(196), P(21))},
    {"38:5:16", Style(P(16), D)},
    {"38;5;9;48;5;1", Style(P(9) | kIndexedForm, P(1) | kIndexedForm)},  // kept apart from 91 and 41
    {"38;2;255;128;0", Style(RgbColour(255, 128, 0), D)},
    {"48;2;1;2;3;1", Style(D, RgbColour(1, 2, 3), kBold)},  // parameters after the colour still act
    {"38:2::10:20:30", Style(RgbColour(10, 20, 30), D)},
    {"38:2:10:20:30", Style(RgbColour(10, 20, 30), D)},
    {"38:2:0:10:20:30;1", Style(RgbColour(10, 20, 30), D, kBold)},
    {"38;2;300;0;20", Style(RgbColour(255, 0, 20), D)},  // components clamped
    {"38;5;256;1", Style(D, D, kBold)},  // no such palette colour
    {"38;7;1;2", Style(D, D)},           // an unknown colour form takes the rest
    {"38", Style(D, D)},
    {"1;0;32", Style(P(2), D)},
};

TEST(SgrTest, ParametersGiveTheStyle) {
  for (const TSgrCase& c : kCases) {
    TStyle style;
    ApplySgr(c.parameters, style);
    EXPECT_EQ(style.fg, c.want.fg) << c.parameters;
    EXPECT_EQ(style.bg, c.want.bg) << c.parameters;
    EXPECT_EQ(style.flags, c.want.flags) << c.parameters;
  }
}

TEST(SgrTest, FontChoiceIsReported) {
  TStyle style;
  EXPECT_EQ(ApplySgr("11", style), 11);
  EXPECT_EQ(ApplySgr("11;10", style), 10);
  EXPECT_EQ(ApplySgr("38;5;11", style), 0);  // a colour index, not the font
}

class SgrOnScreen : public testing::TestWithParam<const char*> {};

TEST_P(SgrOnScreen, CellsKeepWhatSgrSet) {
  for (const TSgrCase& c : kCases) {
    EmulatorHarness<> h(20, 3);
    h.Start(GetParam(), ShippedTermcap());
    h.Feed(std::string("\x1b[") + c.parameters + "mx");
    const TStyle got = h.screen().CellStyle(0, 0);
    EXPECT_EQ(got.fg, c.want.fg) << c.parameters;
    EXPECT_EQ(got.bg, c.want.bg) << c.parameters;
    EXPECT_EQ(got.flags, c.want.flags) << c.parameters;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, SgrOnScreen, testing::Values("xterm", "linux", "vt100", "vt220"));

TEST(SgrScreenTest, BlanksAreDefaultAndErasingTakesTheBackgroundOnly) {
  EmulatorHarness<> h(10, 3);
  h.Start("xterm", ShippedTermcap());
  EXPECT_EQ(h.screen().CellStyle(5, 2), Style(D, D));
  h.Feed("\x1b[1;31;44m\x1b[2;1H\x1b[2K\x1b[3;1H\nx");
  EXPECT_EQ(h.screen().CellStyle(5, 0), Style(D, P(4)));  // erased: background alone (now scrolled up)
  EXPECT_EQ(h.screen().CellStyle(5, 1), Style(D, D));     // a row that was blank before
  EXPECT_EQ(h.screen().CellStyle(5, 2), Style(D, P(4)));  // scrolled in: the erase colour
  h.Feed("\x1b[m\x1b[2;1H\x1b[Ky");
  EXPECT_EQ(h.screen().CellStyle(5, 1), Style(D, D));
}

TEST(SgrScreenTest, ManyRgbColoursKeepTheLatestExact) {
  // More colours than the table holds: those no cell shows any more are
  // given up, what is on the screen stays exact.
  EmulatorHarness<> h(10, 2);
  h.Start("xterm", ShippedTermcap());
  std::string bytes;
  for (int i = 0; i < int(TColourTable::kMaxEntries) + 500; ++i)
    bytes += "\x1b[H\x1b[38;2;" + std::to_string(i >> 16 & 255) + ";" + std::to_string(i >> 8 & 255) + ";" +
             std::to_string(i & 255) + "mx";
  h.Feed(bytes);
  const int last = int(TColourTable::kMaxEntries) + 499;
  EXPECT_EQ(h.screen().CellStyle(0, 0).fg, RgbColour(last >> 16 & 255, last >> 8 & 255, last & 255));
  EXPECT_LT(h.screen().Colours().Size(), TColourTable::kMaxEntries);
}

}  // namespace
}  // namespace talvine
