// The shipped termcap.ini against the host's terminfo: what `tput` sends
// for each terminal must be recognised as the right capability, and the
// keys must send what the host expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "terminal/termcap.h"

namespace talvine {
namespace {

const std::string kIni = std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini";
const char* kTerminals[] = {"cons25r", "cons25", "xterm", "linux", "vt100", "vt220"};

// The bytes terminfo gives for a capability; empty when the terminal lacks it.
std::string Tput(const std::string& terminal, const std::string& capability) {
  std::string command = "tput -T " + terminal + " " + capability + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// tput answers a boolean capability with its exit status.
bool TputFlag(const std::string& terminal, const std::string& capability) {
  std::string command = "tput -T " + terminal + " " + capability + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += c < 32 || c > 126 ? "\\" + std::to_string(c) + " " : std::string(1, char(c));
  return out;
}

// Splits host output into recognised sequences; stops at the first byte
// that would reach the screen as text. Text follows, as it would on a
// screen, so that a sequence that is the start of a longer one is not held
// back as incomplete.
std::vector<TFoundSequence> Recognise(const TTermcap& termcap, const std::string& bytes,
                                      size_t& unrecognised) {
  std::vector<TFoundSequence> found;
  std::string input = bytes + "x";
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  size_t p = 0;
  while (p < bytes.size()) {
    TFoundSequence one;
    if (termcap.FindSequence(data + p, input.size() - p, one) != TSequenceResult::Match) break;
    found.push_back(one);
    p += one.length;
  }
  unrecognised = bytes.size() - p;
  return found;
}

class ShippedTermcap : public testing::TestWithParam<const char*> {};

TEST_P(ShippedTermcap, RecognisesWhatTerminfoSends) {
  std::string terminal = GetParam();
  ASSERT_FALSE(Tput(terminal, "cup 4 9").empty()) << "terminfo lacks " << terminal;
  TTermcap termcap(terminal, kIni);
  struct {
    const char* capability;
    const char* name;
    std::vector<int> parameters;
  } cases[] = {
      {"cup 4 9", "cm", {4, 9}}, {"el", "ce", {}},        {"ed", "cd", {}},
      {"clear", "cl", {}},       {"home", "ho", {}},      {"cub1", "le", {}},
      {"cuf1", "nd", {}},        {"cuu1", "up", {}},      {"csr 2 20", "cs", {2, 20}},
      {"il1", "al", {}},         {"dl1", "dl", {}},       {"dch1", "dc", {}},
      {"ich1", "ic", {}},        {"il 3", "AL", {3}},     {"dl 3", "DL", {3}},
      {"dch 3", "DC", {3}},      {"ich 3", "IC", {3}},    {"ech 3", "ec", {3}},
      {"cub 3", "LE", {3}},      {"cuf 3", "RI", {3}},    {"cuu 3", "UP", {3}},
      {"cud 3", "DO", {3}},      {"hpa 5", "ch", {5}},    {"vpa 5", "cv", {5}},
      {"ri", "sr", {}},          {"indn 3", "SF", {3}},   {"rin 3", "SR", {3}},
      {"el1", "cb", {}},         {"bold", "md", {}},      {"rev", "mr", {}},
      {"setaf 1", "Q1", {31}},   {"setab 4", "Q1", {44}}, {"smacs", "as", {}},
      {"rmacs", "ae", {}},       {"smul", "Q1", {4}},
      // xterm's "\E(B\E[m" is taken as ae and then Q0: the same effect as me
      {"sgr0", "me|ae", {}},
  };
  for (const auto& c : cases) {
    std::string bytes = Tput(terminal, c.capability);
    if (bytes.empty()) continue;
    size_t left;
    auto found = Recognise(termcap, bytes, left);
    EXPECT_EQ(left, 0u) << c.capability << ": " << Printable(bytes);
    if (found.empty()) continue;
    // "a|b": either capability has the effect terminfo means
    std::string names = std::string("|") + c.name + "|";
    EXPECT_NE(names.find("|" + found[0].sequence->name + "|"), std::string::npos)
        << c.capability << ": " << Printable(bytes) << " is " << found[0].sequence->name;
    EXPECT_EQ(std::vector<int>(found[0].parameters, found[0].parameters + found[0].parameterCount),
              c.parameters)
        << c.capability;
  }
  // Everything else programs send must at least never reach the screen.
  for (const char* capability : {"smcup", "rmcup", "smkx", "rmkx", "civis", "cnorm", "cvvis",
                                 "smso", "rmso", "rmul", "blink", "dim", "op", "rs1", "is2",
                                 "sgr 0 0 1 0 0 1 0 0 1", "sgr 0 0 0 0 0 0 0 0 0"}) {
    std::string bytes = Tput(terminal, capability);
    size_t left;
    Recognise(termcap, bytes, left);
    EXPECT_EQ(left, 0u) << capability << ": " << Printable(bytes);
  }
}

TEST_P(ShippedTermcap, KeysSendWhatTerminfoExpects) {
  std::string terminal = GetParam();
  TTermcap termcap(terminal, kIni);
  for (const char* flag : {"am", "bw"})
    EXPECT_EQ(termcap.GetCapability(std::string("bool_") + flag) == "1", TputFlag(terminal, flag))
        << flag;
  struct {
    const char* capability;
    uint16_t code;
  } keys[] = {
      {"kbs", 8},    {"kcuu1", 38}, {"kcud1", 40}, {"kcub1", 37}, {"kcuf1", 39}, {"kpp", 33},
      {"knp", 34},   {"khome", 36}, {"kend", 35},  {"kdch1", 46}, {"kich1", 45}, {"kf1", 112},
      {"kf2", 113},  {"kf3", 114},  {"kf4", 115},  {"kf5", 116},  {"kf6", 117},  {"kf7", 118},
      {"kf8", 119},  {"kf9", 120},  {"kf10", 121}, {"kf11", 122}, {"kf12", 123},
  };
  for (const auto& key : keys) {
    // Where terminfo names no such key (the VT220's Find and Select sit
    // where Home and End are) the entry may still send something sensible.
    std::string expected = Tput(terminal, key.capability);
    if (!expected.empty()) {
      EXPECT_EQ(termcap.GetKeySequence(key.code), expected) << key.capability;
    }
  }
  EXPECT_EQ(termcap.GetKeyBinding(9, SHIFT_PRESSED), Tput(terminal, "kcbt"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, ShippedTermcap, testing::ValuesIn(kTerminals));

TEST(ShippedTermcapXterm, ModifiedKeysSendTheModifiedSequences) {
  TTermcap termcap("xterm", kIni);
  // terminfo's names of the editing keys with Shift (no suffix in kLFT and
  // the like, kri and kind for Up and Down), Alt (3) and Ctrl (5).
  struct {
    const char* shifted;
    const char* base;
    uint16_t code;
  } keys[] = {
      {"kLFT", "kLFT", 37}, {"kRIT", "kRIT", 39}, {"kri", "kUP", 38}, {"kind", "kDN", 40},
      {"kHOM", "kHOM", 36}, {"kEND", "kEND", 35}, {"kPRV", "kPRV", 33}, {"kNXT", "kNXT", 34},
      {"kIC", "kIC", 45},   {"kDC", "kDC", 46},
  };
  for (const auto& key : keys) {
    EXPECT_EQ(termcap.GetKeyBinding(key.code, SHIFT_PRESSED), Tput("xterm", key.shifted)) << key.shifted;
    EXPECT_EQ(termcap.GetKeyBinding(key.code, kAltPressed), Tput("xterm", std::string(key.base) + "3")) << key.base;
    EXPECT_EQ(termcap.GetKeyBinding(key.code, kCtrlPressed), Tput("xterm", std::string(key.base) + "5")) << key.base;
  }
  // F13-F24 are Shift+F1-F12 and F25-F36 Ctrl+F1-F12; Alt+F1-F12 switch
  // sessions and never reach the host.
  for (int f = 0; f < 12; ++f) {
    const uint16_t code = static_cast<uint16_t>(112 + f);
    EXPECT_EQ(termcap.GetKeyBinding(code, SHIFT_PRESSED), Tput("xterm", "kf" + std::to_string(13 + f))) << f;
    EXPECT_EQ(termcap.GetKeyBinding(code, kCtrlPressed), Tput("xterm", "kf" + std::to_string(25 + f))) << f;
  }
  // Unmodified keys send their key sequences, Delete included: its
  // character (127) is what hosts take for Backspace.
  for (const auto& key : keys) {
    const std::string alone = termcap.GetKeyBinding(key.code, 0);
    EXPECT_EQ(alone, key.code == 46 ? Tput("xterm", "kdch1") : "") << key.base;
  }
}

TEST(ShippedTermcapAlternateCharacters, MapsLineDrawingToCodePage866) {
  for (const char* terminal : {"xterm", "linux", "vt100", "vt220"}) {
    std::string ac = TTermcap(terminal, kIni).Get("ac");
    ASSERT_EQ(ac.size() % 2, 0u) << terminal;
    std::set<std::string> pairs;
    for (size_t i = 0; i < ac.size(); i += 2) pairs.insert(ac.substr(i, 2));
    for (const char* pair : {"q\xc4", "x\xb3", "l\xda", "k\xbf", "m\xc0", "j\xd9", "n\xc5",
                             "t\xc3", "u\xb4", "v\xc1", "w\xc2"})
      EXPECT_EQ(pairs.count(pair), 1u) << terminal << " " << pair[0];
  }
}

}  // namespace
}  // namespace talvine

namespace talvine {
namespace {

std::string ReadCapture(const std::string& name) {
  std::ifstream in(std::string(TALVINE_SOURCE_DIR) + "/tests/terminal/captures/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What vim, less and top sent to a pane of 80x24 (captured with script):
// no escape sequence of theirs may reach the screen as text.
TEST(ShippedTermcapCaptures, RecognisesEveryEscapeSequenceProgramsSend) {
  for (const char* terminal : {"xterm", "linux"}) {
    TTermcap termcap(terminal, kIni);
    for (const char* program : {"vim", "less", "top"}) {
      std::string stream = ReadCapture(std::string(program) + "-" + terminal + ".raw");
      ASSERT_GT(stream.size(), 1000u) << program << "-" << terminal;
      const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
      for (size_t p = 0; p < stream.size();) {
        TFoundSequence found;
        auto result = termcap.FindSequence(data + p, stream.size() - p, found);
        if (result == TSequenceResult::Match) {
          p += found.length;
          continue;
        }
        ASSERT_NE(result, TSequenceResult::Incomplete) << program << "-" << terminal << " at " << p;
        // vim's probe for terminals that show unknown sequences; vim blanks
        // it at once, and a capability value cannot hold a literal "%".
        bool probe = stream.compare(p, 5, "\x1b[0%m") == 0;
        EXPECT_TRUE(data[p] != 27 || probe)
            << program << "-" << terminal << ": " << Printable(stream.substr(p, 16));
        ++p;
      }
    }
  }
}

}  // namespace
}  // namespace talvine
