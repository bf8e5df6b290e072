/*
 * Tests the termcap reader: finding an entry by any whole name of its header, decoding values,
 * following tc= references, reporting each failure with an exact text, completing the escape table
 * with defaults, choosing a key binding by modifier state, and matching host output against escape
 * records that carry parameters. Each test writes its own file through TermcapFile, constructs a
 * TTermcap from a type and that path, and then queries it. Failures are thrown as TException,
 * which ErrorOf turns into the message text.
 */
#include "terminal/termcap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "foundation/exception.h"

namespace talvine {
namespace {

// A termcap file of the test's own, removed afterwards.
class TermcapFile {
 public:
  explicit TermcapFile(const std::string& text) {
    char name[] = "/tmp/talvine-termcap-XXXXXX";
    // mkstemp creates a unique file and fills in the X's of name. The descriptor is closed at once
    // and the file is reopened by path in binary mode, so "\r" and other bytes are written exactly
    // as given.
    int fd = mkstemp(name);
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TermcapFile() { std::remove(path.c_str()); }
  std::string path;
};

// The TTermcap is built only so that it reads the file, then discarded. The result is the text of
// the TException thrown, or "no error" when reading succeeds.
std::string ErrorOf(const std::string& type, const std::string& path) {
  SetMessageWidth(1 << 20);  // compare the texts unwrapped
  try {
    TTermcap termcap(type, path);
  } catch (const TException& e) {
    return e.text;
  }
  return "no error";
}

// The first entry spans three lines joined by a trailing backslash. The second has spaces before
// and after its body. "test entries" appears only in the comment line, which
// RefusesPrefixesAndMissingTypes relies on.
const char* kBasic =
    "# test entries\n"
    "\n"
    "vt100|VT 100|dec vt100:\\\n"
    "\t:am:bs:co#80:\\\n"
    "\t:kb=^H:ku=\\E[A:cm=\\E[%i%d;%dH:\n"
    "xterm|xterm+pc|xterm-256color|xterm terminal:\n"
    "  :km:cl=\\E[H\\E[2J:  \n";

TEST(TermcapHeader, FindsEachWholeNameOfAHeader) {
  TermcapFile file(kBasic);
  for (const char* type : {"vt100", "VT 100", "dec vt100"})
    EXPECT_EQ(TTermcap(type, file.path).GetCapability("bool_am"), "1") << type;
  for (const char* type : {"xterm", "xterm+pc", "xterm-256color"})
    EXPECT_EQ(TTermcap(type, file.path).GetCapability("bool_km"), "1") << type;
}

TEST(TermcapHeader, RefusesPrefixesAndMissingTypes) {
  TermcapFile file(kBasic);
  // "vt10", "xterm-256" and "xterm+" are prefixes of header names, and "am" occurs only in a body,
  // so none of them names an entry.
  for (const char* type : {"vt10", "xterm-256", "xterm+", "test entries", "am"}) {
    EXPECT_EQ(ErrorOf(type, file.path),
              std::string("TTermcap::Read. Terminal type \"") + type + "\" wasn't found in \"" +
                  file.path + "\".\n")
        << type;
  }
}

TEST(TermcapBody, TakesBooleansAndDecodedStrings) {
  TermcapFile file(kBasic);
  TTermcap termcap("vt100", file.path);
  EXPECT_EQ(termcap.GetCapability("bool_am"), "1");
  EXPECT_EQ(termcap.GetCapability("bool_bs"), "1");
  EXPECT_EQ(termcap.GetCapability("bool_bw"), "");
  // An absent boolean reads as "" and is not entered into the map at all.
  EXPECT_EQ(termcap.Capabilities().count("bool_bw"), 0u);
  EXPECT_EQ(termcap.GetCapability("kb"), "\b");
  EXPECT_EQ(termcap.GetCapability("ku"), "\x1b[A");
  EXPECT_EQ(termcap.GetKeySequence(38), "\x1b[A");
  // numeric capabilities never reach the map
  EXPECT_EQ(termcap.Capabilities().count("co"), 0u);
  EXPECT_EQ(termcap.Capabilities().count("co#80"), 0u);
  // the entry ends with the line that has no backslash
  EXPECT_EQ(termcap.GetCapability("bool_km"), "");
}

TEST(TermcapBody, AcceptsLongLinesAndCarriageReturns) {
  std::string filler(5000, 'x');
  // The 5000-byte value and the CRLF endings both have to be read through. The "\r" before each
  // newline, including the one after a continuation backslash, must not end up in a value.
  TermcapFile file("long:\r\n  :ks=" + filler + ":\\\r\n  :ke=\\E[?1l:\r\n");
  TTermcap termcap("long", file.path);
  EXPECT_EQ(termcap.GetCapability("ks"), filler);
  EXPECT_EQ(termcap.GetCapability("ke"), "\x1b[?1l");
}

TEST(TermcapBody, ReferredEntriesFillOnlyWhatIsMissing) {
  TermcapFile file(
      "base:\\\n"
      "\t:bw:ku=B1:kd=B2:kl=B3:kr=B4:\n"
      "top:\\\n"
      "\t:ku=T1:\\\n"
      "\t:kr=T4:tc=base:kh=ignored:\\\n"
      "\t:kd=T2:\n");
  // tc=base fills only the names that top lacks, wherever top defines them. Whatever follows tc=
  // on its own line is skipped, while the next continued line is still read.
  TTermcap termcap("top", file.path);
  EXPECT_EQ(termcap.GetCapability("ku"), "T1");  // before the tc= line
  EXPECT_EQ(termcap.GetCapability("kr"), "T4");  // before tc= on its line
  EXPECT_EQ(termcap.GetCapability("kd"), "T2");  // after the tc= line
  EXPECT_EQ(termcap.GetCapability("kl"), "B3");  // only in the referred entry
  EXPECT_EQ(termcap.GetCapability("bool_bw"), "1");
  EXPECT_EQ(termcap.GetCapability("kh"), "");  // the rest of the tc= line is unread
}

TEST(TermcapErrors, ReportsEachFailureWithItsText) {
  // This file ends right after a continuation, so the error reports an empty third line. The text
  // between the bars is the line as read, and the line number counts from 1.
  TermcapFile noContinuation("a:\\\n:am:\\\n");
  TermcapFile badLine("a:\n:am:\\\nkb=^H:\n");
  TermcapFile unknownKey("a:\n:K_SS_F13=x:\n");
  TermcapFile loop("a:\n:tc=b:\nb:\n:tc=a:\n");
  TermcapFile selfLoop("a|b:\n:tc=b:\n");
  TermcapFile missing("x:\n:tc=nowhere:\n");
  struct {
    const TermcapFile* file;
    std::string expected;
  } cases[] = {
      {&noContinuation, "TTermcap::Read. Bad line in " + noContinuation.path + ": ||. Line 3."},
      {&badLine, "TTermcap::Read. Bad line in " + badLine.path + ": |kb=^H:|. Line 3."},
      {&unknownKey, "TTermcap::AssignToKeyList. Unknown key in: K_SS_F13."},
      {&loop, "TTermcap::Read. Loop of tc= references: \"b\" refers to \"a\" again in \"" +
                  loop.path + "\"."},
      {&selfLoop, "TTermcap::Read. Loop of tc= references: \"b\" refers to \"b\" again in \"" +
                      selfLoop.path + "\"."},
      {&missing, "TTermcap::Read. Terminal type \"nowhere\" wasn't found in \"" + missing.path +
                     "\".\n"},
  };
  for (const auto& c : cases) {
    // Only the missing case names its entry x; every other file names its entry a.
    std::string type = c.file == &missing ? "x" : "a";
    EXPECT_EQ(ErrorOf(type, c.file->path), c.expected);
  }
  EXPECT_EQ(ErrorOf("a", "/nonexistent/termcap.ini"),
            "TTermcap::Read. Unable to open termcap file: /nonexistent/termcap.ini.");
}

TEST(TermcapErrors, DeepButFiniteChainsAreRefused) {
  std::string text;
  // This builds t0 through t99, each referring to the next, and ends with t100 holding am. From t0
  // that is 100 references, and reading is refused. From t80 it is only 20 references, and the
  // entry loads.
  for (int i = 0; i < 100; ++i)
    text += "t" + std::to_string(i) + ":\n:tc=t" + std::to_string(i + 1) + ":\n";
  text += "t100:\n:am:\n";
  TermcapFile file(text);
  EXPECT_NE(ErrorOf("t0", file.path).find("nested too deeply"), std::string::npos);
  EXPECT_EQ(TTermcap("t80", file.path).GetCapability("bool_am"), "1");
}

TEST(TermcapDecoding, DecodesFileValues) {
  struct {
    const char* raw;
    std::string decoded;
  } cases[] = {
      {"5*\\E[H", "\x1b[H"},   {"50\\E[H", "50\x1b[H"}, {"*x", "*x"},
      {"^H^[^a", "\b\x1b!"},   {"\\E\\b\\f\\n\\r", "\x1b\b\f\n\r"},
      {"\\101\\7x\\0101", "A\ax\b" "1"}, {"\\\\\\:\\t\\^", "\\:t^"},
      {"ab^@cd", "ab"},        {"ab\\0cd", "ab"},       {"ab^", "ab^"},
      {"ab\\", "ab\\"},        {"\\377", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTermcapValue(c.raw), c.decoded) << c.raw;
}

TEST(TermcapLists, CompletesTheOutputTableWithDefaults) {
  TermcapFile file(
      "t:\n"
      ":CI=\\E[=5C:cl=\\E[H\\E[J:ac=``aaff:nd=\\E[C:le=^H:k;=\\E[21~:rep=:\n");
  // rep= is empty, so the default stays. No cm is given and it has no default, so it is left out
  // of the table but still entered empty in Capabilities.
  TTermcap termcap("t", file.path);
  const auto& escapes = termcap.EscapeSequences();
  ASSERT_GE(escapes.size(), 3u);
  EXPECT_EQ(escapes[0].name, "rep");  // an empty file value keeps the default
  EXPECT_EQ(escapes[0].value, "\x1b[%db");
  int ci = 0;
  for (const auto& record : escapes) {
    if (record.name == "CI") {
      ++ci;
      EXPECT_EQ(record.value, "\x1b[=5C");
    }
  }
  // CI appears in two records, and both carry the file's value.
  EXPECT_EQ(ci, 2);
  // table order decides priority: cl comes before cm and Q0
  auto index = [&](const std::string& name) {
    for (size_t i = 0; i < escapes.size(); ++i)
      if (escapes[i].name == name) return int(i);
    return -1;
  };
  EXPECT_LT(index("cl"), index("cM"));
  EXPECT_LT(index("cM"), index("Q0"));
  EXPECT_EQ(index("cm"), -1);  // no value, no default
  // ac is a plain, unmatchable record; Get finds plain records only
  EXPECT_EQ(termcap.Get("ac"), "``aaff");
  EXPECT_EQ(termcap.Get("le"), "\b");
  EXPECT_EQ(termcap.Get("cl"), "");
  for (const auto& record : termcap.PlainSequences())
    EXPECT_EQ(record.matchable, record.name != "ac") << record.name;
  // missing names are entered empty; F10 falls back to "k;"
  ASSERT_EQ(termcap.Capabilities().count("cm"), 1u);
  EXPECT_EQ(termcap.GetCapability("cm"), "");
  EXPECT_EQ(termcap.GetKeySequence(121), "\x1b[21~");
  EXPECT_EQ(termcap.GetKeySequence(8), "\b");  // the default of kb
  EXPECT_EQ(termcap.GetKeySequence(38), "");
  // This entry gives 23 key records, counting the kb default and the "k;" fallback for F10.
  EXPECT_EQ(termcap.Keys().size(), 23u);
}

TEST(TermcapBindings, ModifiersChooseTheBinding) {
  TermcapFile file(
      "t:\n"
      ":K_VK_F1=plain:K_SS_VK_F1=shift:K_LC_VK_F2=left:K_CC_VK_F3=ctrl:K_AA_VK_F4=alt:"
      "K_VK_F5=only:K_VK_F13=thirteen:K_LC_A=ctrl-a:K_VK_F10=ten:\n");
  // K_LC requires the left Ctrl key. K_CC takes either Ctrl and ignores an added Shift. K_AA takes
  // either Alt. When a key has only a plain binding, that binding answers any state. F2 has only a
  // left-Ctrl binding, so F2 in any other state gets "".
  TTermcap termcap("t", file.path);
  struct {
    uint16_t code;
    uint32_t state;
    const char* expected;
  } cases[] = {
      {112, 0, "plain"},  // K_VK_F13 names VK_F1 too but sorts after K_VK_F1
      {112, SHIFT_PRESSED, "shift"},
      {113, LEFT_CTRL_PRESSED, "left"},
      {113, RIGHT_CTRL_PRESSED, ""},
      {113, 0, ""},
      {114, RIGHT_CTRL_PRESSED, "ctrl"},
      {114, LEFT_CTRL_PRESSED | SHIFT_PRESSED, "ctrl"},
      {114, SHIFT_PRESSED, ""},
      {115, RIGHT_ALT_PRESSED, "alt"},
      {115, LEFT_ALT_PRESSED, "alt"},
      {116, SHIFT_PRESSED | LEFT_CTRL_PRESSED, "only"},
      {116, 0, "only"},
      {'A', LEFT_CTRL_PRESSED, "ctrl-a"},
      {121, 0, "ten"},
      {117, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(termcap.GetKeyBinding(c.code, c.state), c.expected) << c.code << "/" << c.state;
}

TEST(TermcapBindings, ShiftBindingBeforePlainOne) {
  TermcapFile file("t:\n:K_VK_F1=plain:K_SS_VK_F1=shift:\n");
  TTermcap termcap("t", file.path);
  // ENHANCED_KEY is not a modifier, so it still gets the plain binding.
  EXPECT_EQ(termcap.GetKeyBinding(MakeKeyRecord(VK_F1, 0, SHIFT_PRESSED).event.key), "shift");
  EXPECT_EQ(termcap.GetKeyBinding(MakeKeyRecord(VK_F1, 0, ENHANCED_KEY).event.key), "plain");
  TermcapFile plainOnly("t:\n:K_VK_F1=plain:\n");
  // With no Shift binding, Shift+F1 falls back to the plain one.
  EXPECT_EQ(TTermcap("t", plainOnly.path).GetKeyBinding(112, SHIFT_PRESSED), "plain");
}

class TermcapSequences : public testing::Test {
 protected:
  // The file member is declared before termcap, and members initialise in declaration order. This
  // guarantees the file is written before TTermcap reads its path.
  TermcapSequences()
      : file("t:\n:cm=\\E[%i%d;%dH:cM=:nd=\\E[C:up=\\EA:ho=\\E[H:le=^H:"
             "ch=\\E[%i%3G:cv=\\EY%+ %.:sf=5:\n"),
        termcap("t", file.path) {}

  TSequenceResult Find(const std::string& input) {
    // found is reset before each search, so no field of an earlier match carries into the next
    // one.
    found = TFoundSequence{};
    return termcap.FindSequence(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                                found);
  }

  TermcapFile file;
  TTermcap termcap;
  TFoundSequence found;
};

TEST_F(TermcapSequences, ReadsParametersWithTheOffset) {
  ASSERT_EQ(Find("\x1b[24;80Hrest"), TSequenceResult::Match);
  EXPECT_EQ(found.sequence->name, "cm");
  // The length 8 covers "\x1b[24;80H" only; "rest" is left for the caller. %i takes one off each
  // number, so 24;80 gives 23 and 79.
  EXPECT_EQ(found.length, 8u);
  ASSERT_EQ(found.parameterCount, 2);
  EXPECT_EQ(found.parameters[0], 23);
  EXPECT_EQ(found.parameters[1], 79);
  ASSERT_EQ(Find("\x1bY!\x85"), TSequenceResult::Match);
  EXPECT_EQ(found.sequence->name, "cv");
  // %+ with a space subtracts 0x20, so '!' (0x21) gives 1. %. then reads the raw byte 0x85 as a
  // signed char, which gives -123.
  EXPECT_EQ(found.parameters[0], 1);
  EXPECT_EQ(found.parameters[1], -123);  // a byte above 127 counts as negative
}

TEST_F(TermcapSequences, HoldsBackIncompleteSequences) {
  for (const char* input : {"\x1b", "\x1b[", "\x1b[24", "\x1b[24;8", "\x1bY!"})
    EXPECT_EQ(Find(input), TSequenceResult::Incomplete) << input + 1;
  // the first record, rep, is still incomplete against a lone ESC even
  // though a later record could never match it
  EXPECT_EQ(Find("\x1b["), TSequenceResult::Incomplete);
}

TEST_F(TermcapSequences, MatchesInTableOrderAndRejectsTheRest) {
  ASSERT_EQ(Find("\x1b[H"), TSequenceResult::Match);
  EXPECT_EQ(found.sequence->name, "ho");
  ASSERT_EQ(Find("\x1b[7H"), TSequenceResult::Match);
  // ho comes before cM in the table, so "\x1b[H" matches ho. With a single number, cm cannot
  // match, and cM takes it.
  EXPECT_EQ(found.sequence->name, "cM");  // cm needs two numbers
  ASSERT_EQ(Find("\bx"), TSequenceResult::Match);
  EXPECT_EQ(found.sequence->name, "le");
  EXPECT_EQ(Find("x"), TSequenceResult::NoMatch);
  EXPECT_EQ(Find("\x1b[?25z"), TSequenceResult::NoMatch);
  // This is a literal caret followed by H, not the decoded backspace that le holds.
  EXPECT_EQ(Find("^H"), TSequenceResult::NoMatch);
  // sf's value is padding only: it must never match nothing
  EXPECT_EQ(Find("5"), TSequenceResult::NoMatch);
  EXPECT_EQ(Find(""), TSequenceResult::NoMatch);
}

TEST_F(TermcapSequences, EndlessParametersEndTheSearchEarly) {
  std::string longest = "\x1b[" + std::string(16, '9') + ";1H";
  ASSERT_EQ(Find(longest), TSequenceResult::Match);
  EXPECT_EQ(found.length, longest.size());
  // Sixteen nines saturate to one billion, and %i then takes one off.
  EXPECT_EQ(found.parameters[0], 1'000'000'000 - 1);  // saturated, minus the offset
  // More digits than any terminal sends: no sequence, also while they
  // are still arriving.
  EXPECT_EQ(Find("\x1b[" + std::string(17, '9') + ";1H"), TSequenceResult::NoMatch);
  // A digit run that never ends gives NoMatch rather than Incomplete, so such a stream never waits
  // for more input.
  EXPECT_EQ(Find("\x1b[" + std::string(100000, '9')), TSequenceResult::NoMatch);
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "1m";
  EXPECT_EQ(Find(many), TSequenceResult::NoMatch);  // no Q takes 41 parameters
}

}  // namespace
}  // namespace talvine
