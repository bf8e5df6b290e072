// What the host asks the terminal about itself: device attributes, status
// and the cursor position are answered by the shipped entries that give
// answers, exactly once, with nothing on the screen; nothing the host
// wrote is ever sent back.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "terminal/terminal_reports.h"

namespace talvine {
namespace {

class AnsweringEntry : public testing::TestWithParam<const char*> {};

TEST_P(AnsweringEntry, AnswersTheStandardRequests) {
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {"\x1b[c", "\x1b[?62;22c"},
      {"\x1b[0c", "\x1b[?62;22c"},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[>0c", "\x1b[>1;10;0c"},
      {"\x1b[5n", "\x1b[0n"},
      // 1-based, row first: the cursor stands on row 5, column 10 (0-based)
      {"\x1b[6n", "\x1b[6;11R"},
  };
  for (const auto& c : cases) {
    EmulatorHarness<> h(40, 10);
    h.Start(GetParam(), ShippedTermcap());
    h.Feed("ab\x1b[6;11H");
    h.Feed(c.request);
    EXPECT_EQ(h.Output(), c.answer) << c.request + 1;
    EXPECT_EQ(h.Text(0), "ab") << c.request + 1;
    EXPECT_EQ(h.Text(5), "") << c.request + 1;
    EXPECT_EQ(h.screen().CursorX(), 10) << c.request + 1;
  }
}

TEST_P(AnsweringEntry, RequestCutByTheNetworkIsAnsweredOnceWhole) {
  EmulatorHarness<> h(40, 10);
  h.Start(GetParam(), ShippedTermcap());
  h.Feed("x\x1b");
  h.Feed("[");
  EXPECT_EQ(h.Output(), "");
  h.Feed("6ny");
  EXPECT_EQ(h.Output(), "\x1b[1;2R");
  EXPECT_EQ(h.Text(0), "xy");
}

TEST_P(AnsweringEntry, CursorAtTheRightEdgeAndAtTheBottomCorner) {
  EmulatorHarness<> h(40, 10);
  h.Start(GetParam(), ShippedTermcap());
  // A full row leaves the cursor on its last column (the wrap is pending).
  h.Feed(std::string(40, '-') + "\x1b[6n");
  EXPECT_EQ(h.Output(), "\x1b[1;40R");
  // What resize asks: the cursor sent far beyond the screen stops in the corner.
  h.Feed("\x1b[999;999H\x1b[6n");
  EXPECT_EQ(h.Output(), "\x1b[10;40R");
}

TEST_P(AnsweringEntry, EchoesNothingTheHostWrote) {
  // Title reports, DECRQSS, colour queries and other requests whose answer
  // would carry what the host set earlier: consumed, never answered.
  const char* requests[] = {
      "\x1b]2;rm -rf ~\x07\x1b[21t",   "\x1b]l\x1b\\\x1b]21\x07",   "\x1bP$qm\x1b\\",
      "\x1bP$q\"p\x1b\\",               "\x1b]10;?\x07\x1b]11;?\x07", "\x1b]4;1;?\x07",
      "\x1b[?6n",                       "\x1b[1c",                    "\x1b[15n",
      "\x1b[>1c",                       "\x1b[6;6n",
  };
  for (const char* request : requests) {
    EmulatorHarness<> h(40, 10);
    h.Start(GetParam(), ShippedTermcap());
    h.Feed(request);
    EXPECT_EQ(h.Output(), "") << request + 1;
  }
}

TEST_P(AnsweringEntry, HostThatNeverReadsCannotGrowTheAnswers) {
  EmulatorHarness<> h(40, 10);
  h.Start(GetParam(), ShippedTermcap());
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "\x1b[6n";
  h.Feed(flood);
  EXPECT_LE(h.emulator->PendingOutput(), TTermcapEmulator::kMaxPendingAnswers + 16);
  EXPECT_GT(h.emulator->PendingOutput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shipped, AnsweringEntry, testing::Values("xterm", "linux", "vt100", "vt220"));

TEST(SilentEntry, FreeBsdConsoleAnswersNothing) {
  for (const char* term : {"cons25", "cons25r"}) {
    for (const char* request : {"\x1b[c", "\x1b[>c", "\x1b[5n", "\x1b[6n"}) {
      EmulatorHarness<> h(40, 10);
      h.Start(term, ShippedTermcap());
      h.Feed(request);
      EXPECT_EQ(h.Output(), "") << term << " " << request + 1;
    }
  }
}

TEST(EntryRequests, TheEntrysOwnRequestsAndAnswerFormsAreUsed) {
  // A terminal that is asked with ESC Z and answers in the binary form of
  // cursor addressing, column first.
  EmulatorTermcapFile file(
      "own|own requests:\\\n"
      "\t:u6=\\E[%i%r%+ %+ R:u7=\\E[?6n:u8=\\E/Z:u9=\\EZ:\\\n"
      "\t:cm=\\E[%i%d;%dH:\n");
  EmulatorHarness<> h(40, 10);
  h.Start("own", file.path);
  h.Feed("\x1b[3;4H\x1bZ");
  EXPECT_EQ(h.Output(), "\x1b/Z");
  h.Feed("\x1b[?6n");
  EXPECT_EQ(h.Output(), "\x1b[$#R");
  // The standard forms are answered too, in the entry's own forms.
  h.Feed("\x1b[c\x1b[6n");
  EXPECT_EQ(h.Output(), "\x1b/Z\x1b[$#R");
  EXPECT_EQ(h.Text(2), "");
}

TEST(TermcapValueFormat, FillsParametersAsATerminalSends) {
  const struct {
    const char* value;
    int first, second;
    const char* expected;
  } cases[] = {
      {"\x1b[%i%d;%dR", 0, 0, "\x1b[1;1R"},
      {"\x1b[%d;%dR", 23, 79, "\x1b[23;79R"},
      {"%r%d,%d", 1, 2, "2,1"},
      {"[%2|%3]", 5, 7, "[ 5|  7]"},
      {"%.%.", 65, 66, "AB"},
      {"%+ %+!", 1, 2, "!#"},
      {"100%%", 0, 0, "100%"},
      {"%d%d%d", 1, 2, "122"},  // a third parameter repeats the second
      {"end%", 1, 2, "end%"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTermcapValue(c.value, c.first, c.second), c.expected) << c.value;
}

}  // namespace
}  // namespace talvine
