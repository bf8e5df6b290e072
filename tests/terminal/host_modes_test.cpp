// Modes a host asks for: bracketed paste changes what Talvine sends it,
// mode 25 whether the session's cursor shows.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"

namespace talvine {
namespace {

TEST(HostModesTest, BracketedPasteFollowsMode2004) {
  EmulatorHarness<> h(20, 3);
  h.Start("xterm", ShippedTermcap());
  EXPECT_FALSE(h.emulator->BracketedPaste());
  h.Feed("\x1b[?2004h$ ");
  EXPECT_TRUE(h.emulator->BracketedPaste());
  h.Feed("\x1b[?2004l");
  EXPECT_FALSE(h.emulator->BracketedPaste());
  EmulatorHarness<> console_entry(20, 3);
  console_entry.Start("cons25", ShippedTermcap());
  console_entry.Feed("\x1b[?2004h");
  EXPECT_FALSE(console_entry.emulator->BracketedPaste());
}

TEST(HostModesTest, APasteCannotEndItsBracketEarly) {
  const struct {
    std::string text, sent;
  } cases[] = {
      {"ls\nrm -rf x\n", "\x1b[200~ls\nrm -rf x\n\x1b[201~"},
      {"a\x1b[201~b", "\x1b[200~ab\x1b[201~"},
      {"a\x1b[20\x1b[201~1~rm\n", "\x1b[200~arm\n\x1b[201~"},  // an end mark formed by taking one out
      {"", "\x1b[200~\x1b[201~"},
  };
  for (const auto& c : cases) EXPECT_EQ(BracketPaste(c.text), c.sent);
}

TEST(HostModesTest, TheHostHidesAndShowsTheCursor) {
  EmulatorHarness<> h(20, 3);
  h.Start("xterm", ShippedTermcap());
  EXPECT_TRUE(h.screen().Compose().cursor_visible);
  h.Feed("\x1b[?25lx");
  EXPECT_FALSE(h.screen().Compose().cursor_visible);
  h.Feed("\x1b[?12;25h");
  EXPECT_TRUE(h.screen().Compose().cursor_visible);
}

}  // namespace
}  // namespace talvine
