// The termcap emulator running its host's classic script: the script sees
// the text the host prints, not the sequences, and answers through the
// emulator's output.
#include <gtest/gtest.h>

#include "../terminal/emulator_fixture.h"
#include "foundation/exception.h"
#include "script/old_script_hook.h"

namespace talvine {
namespace {

class OldScriptEmulatorTest : public ::testing::Test {
 protected:
  void Start(int kind, const std::string& script) {
    harness.options.SetScript(kind, script);
    harness.Start("xterm", ShippedTermcap());
    // As a host session connects them.
    if (auto hook = StartOldScript(harness.options, harness.screen()))
      harness.emulator->SetShownTextObserver(std::move(hook));
  }
  std::string Screen() {
    std::string all;
    for (int y = 0; y < 10; ++y) all += harness.Text(y) + "\n";
    return all;
  }
  EmulatorHarness<> harness{80, 24};
};

TEST_F(OldScriptEmulatorTest, AnInlineScriptAnswersThroughTheEmulator) {
  Start(kScriptInline, "WAIT 10000 \"login:\"\r\nSEND \"alice^M\"\r\nWAIT 10000 \"word:\"\r\nSEND \"pw^M\"\r\n");
  // Attributes inside the prompt are sequences, not text the script sees.
  harness.Feed("\x1b[1mlog\x1b[0");
  EXPECT_EQ(harness.Output(), "");
  harness.Feed("min: ");
  EXPECT_EQ(harness.Output(), "alice\r");
  harness.Feed("alice\r\nPass");
  EXPECT_EQ(harness.Output(), "");
  harness.Feed("word: ");
  EXPECT_EQ(harness.Output(), "pw\r");
  EXPECT_EQ(harness.Text(0), "login: alice");
  EXPECT_EQ(harness.Text(1), "Password:");
  // Finished: nothing more is sent, whatever the host prints.
  harness.Feed("\r\nlogin: ");
  EXPECT_EQ(harness.Output(), "");
}

TEST_F(OldScriptEmulatorTest, TheScriptSeesTheTextAfterIncomingRecoding) {
  // KOI8-R from the host, shown in CP866: the script waits for what is shown.
  harness.options.SetOption("INCOMING_RECODE_TABLE", "koi8r_alt");
  Start(kScriptInline, "WAIT 1000 \"\\xa0\" \"\\xc1\"\r\nIF STRING0\r\nSEND \"shown\"\r\nENDIF\r\n");
  harness.Feed("\xc1");
  EXPECT_EQ(harness.Output(), "shown");
}

TEST_F(OldScriptEmulatorTest, AHostWithoutAScriptRunsNone) {
  Start(kScriptClassicFile, "");
  harness.Feed("login: ");
  EXPECT_EQ(harness.Output(), "");
  EXPECT_EQ(harness.Text(0), "login:");
}

TEST_F(OldScriptEmulatorTest, WhyAScriptStoppedIsShownOnTheScreen) {
  Start(kScriptInline, "WAIT 100 \"$\"\r\nSEND \"ls\\r\r\n");
  harness.Feed("$ ");
  EXPECT_EQ(harness.Output(), "");
  // Below the text that stopped it, not inside it.
  EXPECT_EQ(harness.Text(0), "$");
  EXPECT_EQ(harness.Text(1), FormatText(MessageText("OLD_SCRIPT_ERROR_STRING_IN_QUOTE"), 2, "SEND \"ls\\r"));
}

TEST_F(OldScriptEmulatorTest, AScriptFileThatCannotBeOpenedIsShownAtOnce) {
  Start(kScriptClassicFile, "/nonexistent/login.tsc");
  EXPECT_NE(Screen().find("Cannot open the script file /nonexistent/login.tsc"), std::string::npos) << Screen();
  harness.Feed("login: ");
  EXPECT_EQ(harness.Output(), "");
}

}  // namespace
}  // namespace talvine
