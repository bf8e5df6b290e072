// The classic script runner fed byte by byte, as the emulator feeds it, with
// a clock the tests move.
#include "script/old_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "script/old_script_text.h"

namespace talvine {
namespace {

class OldScriptTest : public ::testing::Test {
 protected:
  OldScriptTest() { LoadCatalogue("TAEng.lng"); }

  void Run(const std::string& text) {
    script = std::make_unique<TOldScript>(TOldScript::TInline{text}, [this] { return now; });
  }
  // The host prints `bytes`, one at a time; returns what the script sent.
  std::string Print(const std::string& bytes) {
    std::string sent;
    for (char c : bytes) {
      const uint8_t byte = static_cast<uint8_t>(c);
      script->Feed(&byte, 1);
      sent += script->Output();
      script->ClearOutput();
    }
    return sent;
  }

  int64_t now = 1000;
  std::unique_ptr<TOldScript> script;
};

const char kLogin[] =
    "WAIT 10000 \"login:\"\r\n"
    "SEND \"alice^M\"\r\n"
    "WAIT 10000 \"assword:\"\r\n"
    "SEND \"s3cret^M\"\r\n";

TEST_F(OldScriptTest, AnswersEachPromptOnlyAfterItArrived) {
  Run(kLogin);
  EXPECT_EQ(Print("Debian GNU/Linux 12\r\n\r\nhost log"), "");
  EXPECT_EQ(Print("in:"), "alice\r");
  // The window starts empty at each WAIT: the first prompt does not count.
  EXPECT_EQ(Print(" alice\r\nPass"), "");
  EXPECT_TRUE(script->IsRunning());
  EXPECT_EQ(Print("word:"), "s3cret\r");
  EXPECT_EQ(script->Status(), TOldScript::kFinished);
  EXPECT_EQ(script->WaitResult(), 0);
}

TEST_F(OldScriptTest, AScriptFileRunsLikeInlineText) {
  char name[] = "/tmp/talvine-old-script-XXXXXX";
  close(mkstemp(name));
  // Comment and blank lines count for the line numbers of errors.
  std::ofstream(name, std::ios::binary) << "# log in\n\n" << kLogin << "BOGUS\n";
  script = std::make_unique<TOldScript>(std::string(name), [this] { return now; });
  EXPECT_EQ(Print("login:"), "alice\r");
  EXPECT_EQ(Print("Password:"), "s3cret\r");
  EXPECT_EQ(script->Status(), TOldScript::kError);
  EXPECT_EQ(script->ErrorText(), FormatText(MessageText("OLD_SCRIPT_ERROR_BAD_COMMAND"), 7, "BOGUS"));
  std::remove(name);

  const TOldScript missing{std::string(name)};
  EXPECT_EQ(missing.Status(), TOldScript::kCannotOpen);
  EXPECT_NE(missing.ErrorText().find(name), std::string::npos) << missing.ErrorText();
  EXPECT_EQ(TOldScript(std::string()).Status(), TOldScript::kCannotOpen);
}

const char kBranches[] =
    "WAIT 5000 \"ok\" \"fail\"\n"
    "IF STRING1\n"
    "  SEND \"1\"\n"
    "ELSEIF TIMEOUT\n"
    "  SEND \"T\"\n"
    "ELSE\n"
    "  SEND \"0\"\n"
    "ENDIF\n"
    "IF !STRING0\n"
    "  SEND \"!\"\n"
    "ENDIF\n"
    "SEND \"end\"\n";

TEST_F(OldScriptTest, ConditionsFollowTheLastWait) {
  struct Case {
    const char* printed;
    int64_t later;  // milliseconds before the last byte
    const char* sent;
    int result;
  };
  const Case cases[] = {
      {"it will fail", 0, "1!end", 1},
      {"fine, ok", 0, "0end", 0},
      // The byte after the time-out only notices it; the next one goes on.
      {"..", 5001, "", -1},
      {"...", 5001, "T!end", -1},
      // Exactly the time-out is not past it.
      {" ok", 5000, "0end", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    now = 1000;
    Run(kBranches);
    const std::string printed = c.printed;
    std::string sent = Print(printed.substr(0, 1));
    now += c.later;
    sent += Print(printed.substr(1));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(script->WaitResult(), c.result);
  }
}

TEST_F(OldScriptTest, BlocksNestAndChainsStopAtTheFirstTrueCondition) {
  struct Case {
    const char* script;
    const char* sent;
  };
  const Case cases[] = {
      // Before any WAIT the result is the time-out's.
      {"IF TIMEOUT\nSEND \"t\"\nENDIF\nIF STRING0\nSEND \"0\"\nENDIF", "t"},
      {"IF TIMEOUT\nSEND \"a\"\nELSEIF TIMEOUT\nSEND \"b\"\nELSE\nSEND \"c\"\nENDIF", "a"},
      {"IF STRING3\nSEND \"a\"\nELSEIF STRING4\nSEND \"b\"\nELSEIF !!TIMEOUT\nSEND \"c\"\nELSEIF TIMEOUT\nSEND \"d\"\n"
       "ELSE\nSEND \"e\"\nENDIF",
       "c"},
      // Nothing inside a skipped block runs, however its own conditions go.
      {"IF STRING0\nIF TIMEOUT\nSEND \"a\"\nELSE\nSEND \"b\"\nENDIF\nSEND \"c\"\nELSE\nIF TIMEOUT\nSEND \"d\"\n"
       "ELSEIF STRING0\nSEND \"e\"\nENDIF\nENDIF\nSEND \"f\"",
       "df"},
      {"IF !TIMEOUT\nIF TIMEOUT\nSEND \"a\"\nENDIF\nELSEIF TIMEOUT\nSEND \"b\"\nENDIF", "b"},
      // A WAIT in a skipped block neither waits nor empties the window.
      {"IF STRING0\nWAIT 100 \"never\"\nENDIF\nSEND \"x\"", "x"},
      // Keywords in any case; ELSE and ENDIF ignore the rest of their line.
      {"if timeout\nsend \"a\"\nElse whatever\nSEND \"b\"\nendif really\nSend\t\"c\"", "ac"},
      // The byte that finds the string starts the lines after the WAIT.
      {"WAIT 100 \"\"\nSEND \"e\"\nIF STRING0\nSEND \"0\"\nENDIF", "e0"},
      {"# comment\n\n   \t\nSEND \"^M^[\\x41\\66\\\"\\\\\"", "\r\x1b" "AB\"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Run(c.script);
    EXPECT_EQ(Print("xy"), c.sent);
    EXPECT_EQ(script->Status(), TOldScript::kFinished) << script->ErrorText();
  }
}

TEST_F(OldScriptTest, TheWindowKeepsTheNewest1023Bytes) {
  Run("WAIT 100 \"needle\" \"eedle\"");
  const std::string read = "needle" + std::string(1018, '.');
  ASSERT_EQ(read.size(), TOldScript::kMaxFeed);
  Print("x");
  script->Feed(reinterpret_cast<const uint8_t*>(read.data()), read.size());
  EXPECT_EQ(script->WaitResult(), 1);

  // Both in one read: the WAIT's first string wins.
  Run("WAIT 100 \"ok\" \"fail\"");
  Print("x");
  const std::string both = "fail ok";
  script->Feed(reinterpret_cast<const uint8_t*>(both.data()), both.size());
  EXPECT_EQ(script->WaitResult(), 0);

  // A NUL from the host is found by a wait string that names it.
  Run("WAIT 100 \"a\\0b\"\nSEND \"found\"");
  EXPECT_EQ(Print(std::string("xa\0b", 4)), "found");

  // A string printed before the WAIT does not count.
  Run("WAIT 100\nWAIT 100 \"ab\"\nSEND \"late\"");
  EXPECT_EQ(Print("ab"), "");
  EXPECT_EQ(Print("ab"), "late");

  Run("WAIT 100 \"x\"");
  const std::string big(TOldScript::kMaxFeed + 1, 'x');
  script->Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(script->Status(), TOldScript::kError);
  EXPECT_EQ(script->ErrorText(), MessageText("OLD_SCRIPT_ERROR_DATA_TOO_BIG"));
}

TEST_F(OldScriptTest, EscapesResolveLeftToRight) {
  struct Case {
    const char* text;
    std::string resolved;
    bool bad;
  };
  const Case cases[] = {
      {"plain", "plain", false},
      {"\\13\\10", "\r\n", false},
      {"\\300|\\0", std::string(",|\0", 3), false},
      {"\\x1b\\X1B\\xfF\\x141", "\x1b\x1b\xff\x41", false},
      {"^M^[^@", std::string("\r\x1b\0", 3), false},
      {"\\\"\\\\\\^", "\"\\^", false},
      {"a^", "a^", false},
      {"ab\\qc\\r", "ab\\qc\\r", true},
      {"\\x", "\\x", true},
      {"end\\", "end\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool bad = false;
    EXPECT_EQ(OldScriptResolve(c.text, bad), c.resolved);
    EXPECT_EQ(bad, c.bad);
  }
}

TEST_F(OldScriptTest, ABadEscapeStopsTheScriptAtItsNextWait) {
  // What was resolved is still sent, and the lines up to the WAIT run.
  Run("SEND \"ab\\qc\"\nSEND \"d\"\nWAIT 100 \"x\"\nSEND \"e\"");
  EXPECT_EQ(Print("x"), "ab\\qcd");
  EXPECT_EQ(script->Status(), TOldScript::kBadEscape);
  EXPECT_EQ(script->ErrorText(), FormatText(MessageText("OLD_SCRIPT_ERROR_BAD_ESCAPE"), 1, "SEND \"ab\\qc\""));
  EXPECT_EQ(Print("x"), "");

  // Reaching the end does not turn it into a finished script.
  Run("SEND \"\\z\"");
  Print("x");
  EXPECT_EQ(script->Status(), TOldScript::kBadEscape);
}

TEST_F(OldScriptTest, EveryMistakeStopsTheScriptWithItsKey) {
  struct Case {
    std::string script;
    const char* key;
    int line;
    std::string text;
  };
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "IF TIMEOUT\n";
    return s;
  }();
  const Case cases[] = {
      {"SEND \"a\"\nHELLO", "OLD_SCRIPT_ERROR_BAD_COMMAND", 2, "HELLO"},
      {"   # text", "OLD_SCRIPT_ERROR_BAD_COMMAND", 1, "# text"},
      {"IF STRONG1", "OLD_SCRIPT_ERROR_BAD_CONDITION", 1, "IF STRONG1"},
      {"IF ! TIMEOUT", "OLD_SCRIPT_ERROR_BAD_CONDITION", 1, "IF ! TIMEOUT"},
      {"IF STRING0\nELSEIF", "OLD_SCRIPT_ERROR_BAD_CONDITION", 2, "ELSEIF"},
      {"IF STRING 1", "OLD_SCRIPT_ERROR_STRING_NUMBER", 1, "IF STRING 1"},
      {"IF STRING", "OLD_SCRIPT_ERROR_STRING_NUMBER", 1, "IF STRING"},
      {"IF TIMEOUT STRING1", "OLD_SCRIPT_ERROR_ONE_CONDITION", 1, "IF TIMEOUT STRING1"},
      {"IF STRING1x", "OLD_SCRIPT_ERROR_ONE_CONDITION", 1, "IF STRING1x"},
      // Conditions are read inside skipped blocks too.
      {"IF STRING0\nIF TIMEOUT junk\nENDIF\nENDIF", "OLD_SCRIPT_ERROR_ONE_CONDITION", 2, "IF TIMEOUT junk"},
      {"WAIT \"login:\"", "OLD_SCRIPT_ERROR_NEED_TIMEOUT", 1, "WAIT \"login:\""},
      {"WAIT", "OLD_SCRIPT_ERROR_NEED_TIMEOUT", 1, "WAIT"},
      {"SENDER", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "SENDER"},
      {"SEND abc", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "SEND abc"},
      {"SEND \"", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "SEND \""},
      {"SEND \"abc\" x", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "SEND \"abc\" x"},
      {"SEND \"abc\\\"", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "SEND \"abc\\\""},
      {"WAIT 10 login", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "WAIT 10 login"},
      {"WAIT 10 \"a\" \"b", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "WAIT 10 \"a\" \"b"},
      {"WAIT 10 \"a\\\"", "OLD_SCRIPT_ERROR_STRING_IN_QUOTE", 1, "WAIT 10 \"a\\\""},
      {"SEND \"a\"b\"", "OLD_SCRIPT_ERROR_ONE_STRING", 1, "SEND \"a\"b\""},
      {"SEND \"a\\\\\"b\"", "OLD_SCRIPT_ERROR_ONE_STRING", 1, "SEND \"a\\\\\"b\""},
      {"ENDIF", "OLD_SCRIPT_ERROR_BAD_ENDIF", 1, "ENDIF"},
      {"IF TIMEOUT\nENDIF\nENDIF", "OLD_SCRIPT_ERROR_BAD_ENDIF", 3, "ENDIF"},
      {"ELSE", "OLD_SCRIPT_ERROR_BAD_ELSE", 1, "ELSE"},
      {"IF TIMEOUT\nELSE\nELSE", "OLD_SCRIPT_ERROR_BAD_ELSE", 3, "ELSE"},
      {"ELSEIF TIMEOUT", "OLD_SCRIPT_ERROR_BAD_ELSEIF", 1, "ELSEIF TIMEOUT"},
      {"IF TIMEOUT\nELSE\nELSEIF TIMEOUT", "OLD_SCRIPT_ERROR_BAD_ELSEIF", 3, "ELSEIF TIMEOUT"},
      {deep, "OLD_SCRIPT_ERROR_TOO_DEEP", 16, "IF TIMEOUT"},
      {"SEND \"a\"\n" + std::string(1024, 'x'), "OLD_SCRIPT_ERROR_LINE_TOO_LONG", 2, std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 100));
    Run(c.script + "\nSEND \"after\"");
    const std::string sent = Print("x");
    EXPECT_EQ(script->Status(), TOldScript::kError);
    EXPECT_EQ(script->ErrorText(), FormatText(MessageText(c.key), c.line, c.text.c_str()));
    EXPECT_EQ(sent.find("after"), std::string::npos);
    // A stopped script stays stopped.
    EXPECT_EQ(Print("x"), "");
  }
  // The longest line there is still reads.
  Run("SEND \"" + std::string(TOldScript::kMaxLine - 7, 'y') + "\"");
  EXPECT_EQ(Print("x").size(), TOldScript::kMaxLine - 7);
  EXPECT_EQ(script->Status(), TOldScript::kFinished) << script->ErrorText();
}

}  // namespace
}  // namespace talvine
