// The screen of a modern terminal end to end. Colours and attributes: the
// same bytes shown by a plain tmux pane and by a Talvine session (a shell on
// a raw TCP port) in another tmux pane must leave the same cells: character,
// colours and attributes, read from `capture-pane -e` and compared cell by
// cell. With light default colours in the outer terminal, blank cells of the
// session stay default. A bracketed paste into bash waits for Enter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../peers/line_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;

using talvine::e2e::TTmuxPane;
using namespace talvine::test;

constexpr int kColumns = 100, kRows = 30;

// One cell of a captured pane.
struct TShownCell {
  std::string text = " ";
  std::string fg = "default", bg = "default";
  std::string attributes;  // the SGR numbers 1-9 that are on, in order
  bool operator==(const TShownCell&) const = default;
};

std::string Describe(const TShownCell& c) {
  return "'" + c.text + "' fg " + c.fg + " bg " + c.bg + " attributes [" + c.attributes + "]";
}

// SGR as tmux writes it in a capture: numbers split at ';', the extended
// colours as 38;5;N and 38;2;R;G;B.
void ApplyCaptureSgr(const std::string& parameters, TShownCell& pen) {
  std::vector<std::string> p;
  size_t start = 0;
  while (true) {
    const size_t end = parameters.find_first_of(";:", start);
    p.push_back(parameters.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto set = [&](char a, bool on) {
    const size_t at = pen.attributes.find(a);
    if (on && at == std::string::npos) {
      pen.attributes += a;
      std::sort(pen.attributes.begin(), pen.attributes.end());
    } else if (!on && at != std::string::npos) {
      pen.attributes.erase(at, 1);
    }
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const int n = p[i].empty() ? 0 : std::stoi(p[i]);
    if (n == 0) {
      pen = TShownCell{};
    } else if (n >= 1 && n <= 9) {
      set(char('0' + n), true);
    } else if (n >= 21 && n <= 29) {
      if (n == 22) set('1', false), set('2', false);
      else set(char('0' + n - 20), false);
    } else if (n == 38 || n == 48) {
      std::string& target = n == 38 ? pen.fg : pen.bg;
      if (i + 2 < p.size() && p[i + 1] == "5") {
        target = "p" + p[i + 2];
        i += 2;
      } else if (i + 4 < p.size() && p[i + 1] == "2") {
        target = "rgb" + p[i + 2] + "," + p[i + 3] + "," + p[i + 4];
        i += 4;
      }
    } else if (n == 39) {
      pen.fg = "default";
    } else if (n == 49) {
      pen.bg = "default";
    } else if (n >= 30 && n <= 37) {
      pen.fg = "p" + std::to_string(n - 30);
    } else if (n >= 40 && n <= 47) {
      pen.bg = "p" + std::to_string(n - 40);
    } else if (n >= 90 && n <= 97) {
      pen.fg = "p" + std::to_string(n - 90 + 8);
    } else if (n >= 100 && n <= 107) {
      pen.bg = "p" + std::to_string(n - 100 + 8);
    }
  }
}

// The rows of a `capture-pane -e -p`, each padded to the pane's width.
std::vector<std::vector<TShownCell>> ParseCapture(const std::string& capture) {
  std::vector<std::vector<TShownCell>> rows(1);
  TShownCell pen;
  for (size_t i = 0; i < capture.size();) {
    const unsigned char c = capture[i];
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      const size_t end = capture.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') ApplyCaptureSgr(capture.substr(i + 2, end - i - 2), pen);
      i = end + 1;
    } else {
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      TShownCell cell = pen;
      cell.text = capture.substr(i, len);
      rows.back().push_back(cell);
      i += len;
    }
  }
  for (auto& row : rows) row.resize(kColumns);
  return rows;
}

// Trailing blanks kept (-N): a blank with a background colour is a cell too.
std::string CaptureCells(const TTmuxPane& pane) {
  return talvine::e2e::Run(pane.Command() + " capture-pane -p -e -N -t e2e");
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Sgr(const std::string& parameters) { return "\x1b[" + parameters + "m"; }

// The samples: what `ls --color`, a 256-colour chart, an RGB gradient,
// `man`, vim's syntax colouring and `git diff --color` send.
std::vector<std::pair<std::string, std::string>> Samples(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> samples;
  talvine::e2e::Run("mkdir -p " + Quote(dir + "/ls/sub") + " && cd " + Quote(dir + "/ls") +
      " && touch plain && printf '#!/bin/sh\\n' > run && chmod +x run && ln -sf plain link && ln -sf gone dangling");
  samples.emplace_back("ls --color", talvine::e2e::Run("cd " + Quote(dir + "/ls") + " && LS_COLORS= ls --color=always -1 -a ."));

  std::string chart;
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      const int n = row * 16 + column;
      chart += Sgr("38;5;" + std::to_string(255 - n) + ";48;5;" + std::to_string(n)) + (n < 100 ? " " : "") +
               std::to_string(n) + (n < 10 ? " " : "") + " ";
    }
    chart += Sgr("0") + "\r\n";
  }
  samples.emplace_back("256-colour chart", chart);

  std::string gradient;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 80; ++column) {
      const int r = 255 - column * 255 / 79, g = column * 255 / 79, b = row * 80;
      gradient += Sgr("48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b)) +
                  (column % 2 ? "/" : "\\");
    }
    gradient += Sgr("") + "\r\n";
  }
  gradient += Sgr("38:2::10:200:30") + "sub-parameters" + Sgr("39") + " done\r\n";
  samples.emplace_back("RGB gradient", gradient);

  samples.emplace_back("man ls", Sgr("1") + "NAME" + Sgr("0") + "\r\n       ls - list directory contents\r\n\r\n" +
                                     Sgr("1") + "SYNOPSIS" + Sgr("0") + "\r\n       " + Sgr("1") + "ls" +
                                     Sgr("0") + " [" + Sgr("4") + "OPTION" + Sgr("24") + "]... [" + Sgr("4") +
                                     "FILE" + Sgr("24") + "]...\r\n");

  samples.emplace_back("vim syntax", Sgr("35") + "#include" + Sgr("m") + " " + Sgr("31") + "<stdio.h>" + Sgr("m") +
                                         "\r\n" + Sgr("32") + "int" + Sgr("m") + " main() {\r\n  " + Sgr("33") +
                                         "return" + Sgr("m") + " " + Sgr("31") + "0" + Sgr("m") + "; " +
                                         Sgr("3;34") + "/* italic */" + Sgr("23;39") + "\r\n" + Sgr("2") + "~dim" +
                                         Sgr("22;7") + " reverse " + Sgr("27;9") + "strike" + Sgr("29;5") +
                                         "blink" + Sgr("25;8") + "hidden" + Sgr("28;1;2") + "bolddim" + Sgr("") +
                                         "\r\n" + Sgr("7") + "-- INSERT --" + Sgr("27") + Sgr("97;104") +
                                         " bright " + Sgr("m") + "\r\n");

  samples.emplace_back("git diff", Sgr("1") + "diff --git a/x b/x" + Sgr("m") + "\r\n" + Sgr("36") +
                                       "@@ -1,2 +1,2 @@" + Sgr("m") + "\r\n" + Sgr("31") + "-old line" + Sgr("m") +
                                       "\r\n" + Sgr("32") + "+new line" + Sgr("m") + Sgr("41") + "  " + Sgr("m") +
                                       "\r\n context\r\n");
  return samples;
}

class ColoursEndToEnd : public ::testing::Test {
 protected:
  ColoursEndToEnd() : shell("/bin/sh -i"), talvine("talvine-colours-e2e"), reference("talvine-colours-ref") {
    char pattern[] = "/tmp/talvine-colours-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~ColoursEndToEnd() override {
    talvine::e2e::Run("rm -rf " + Quote(dir));
    if (!home.empty()) talvine::e2e::Run("rm -rf " + Quote(home));
  }
  void StartSession() {
    home = talvine::e2e::StartTalvineWithConfig(talvine, "talvine-colours-e2e", "TERM = xterm\n", kColumns, kRows,
                                                "COLORTERM=truecolor ");
    talvine.Keys("M-a");
    ASSERT_TRUE(talvine.WaitFor("Connect to:")) << talvine.Capture();
    talvine.Line("raw:127.0.0.1:" + std::to_string(shell.Port()));
    talvine.Line("PS1='$ '; echo ready-$((6*7))");
    ASSERT_TRUE(talvine.WaitFor("ready-42")) << talvine.Capture();
  }

  TShellHostPeer shell;
  TTmuxPane talvine, reference;
  std::string dir, home;
};

TEST_F(ColoursEndToEnd, SessionCellsMatchAPlainTmuxPane) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  reference.Start("sleep 600", kColumns, kRows);
  int sample_number = 0;
  for (const auto& [name, bytes] : Samples(dir)) {
    const std::string file = dir + "/sample" + std::to_string(sample_number);
    // The mark is worked out by the shell: the typed command does not hold it.
    const std::string mark = "shown-" + std::to_string(1000 + sample_number);
    const std::string mark_command = "shown-$((1000+" + std::to_string(sample_number++) + "))";
    WriteFile(file, bytes);
    // Both start from a cleared screen; the shell's prompt comes after the mark.
    const std::string show = "printf '\\033[H\\033[2J'; cat " + Quote(file) + "; echo; echo " + mark_command;
    talvine.Line(show);
    talvine::e2e::Run(reference.Command() + " respawn-pane -k -t e2e " + Quote("sh -c " + Quote(show + "; sleep 600")));
    ASSERT_TRUE(talvine.WaitFor(mark)) << name << "\n" << talvine.Capture();
    ASSERT_TRUE(reference.WaitFor(mark)) << name << "\n" << reference.Capture();
    size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    const auto got = ParseCapture(CaptureCells(talvine));
    const auto want = ParseCapture(CaptureCells(reference));
    ASSERT_GE(got.size(), lines) << name;
    ASSERT_GE(want.size(), lines) << name;
    int differences = 0;
    for (size_t row = 0; row < lines; ++row)
      for (int column = 0; column < kColumns; ++column)
        if (!(got[row][column] == want[row][column]) && ++differences <= 5)
          ADD_FAILURE() << name << " row " << row << " column " << column << ": Talvine " << Describe(got[row][column])
                        << ", tmux " << Describe(want[row][column]);
    EXPECT_EQ(differences, 0) << name << "\nTalvine:\n" << talvine.Capture(true) << "\ntmux:\n" << reference.Capture(true);
  }
}

TEST_F(ColoursEndToEnd, BlankCellsKeepTheTerminalsDefaultColours) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  talvine::e2e::Run(talvine.Command() + " set-option -g window-style bg=white,fg=black");
  talvine.Line("printf '\\033[H\\033[2J'; echo light-$((2+3))");
  ASSERT_TRUE(talvine.WaitFor("light-5")) << talvine.Capture();
  const auto rows = ParseCapture(CaptureCells(talvine));
  for (size_t row = 0; row < 3 && row < rows.size(); ++row)
    for (int column = 0; column < kColumns; ++column) {
      EXPECT_EQ(rows[row][column].bg, "default") << "row " << row << " column " << column;
      EXPECT_EQ(rows[row][column].fg, "default") << "row " << row << " column " << column;
    }
}

// Bracketed paste: bash asks for it, the outer terminal pastes two lines in
// brackets, and Talvine passes the paste on in brackets: nothing runs
// before Enter.
TEST(PasteEndToEnd, TwoPastedLinesWaitForEnter) {
  TShellHostPeer bash("/bin/bash --norc --noprofile -i");
  TTmuxPane pane("talvine-paste-e2e");
  const std::string home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-paste-e2e", "TERM = xterm\n", 100, 30);
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Line("raw:127.0.0.1:" + std::to_string(bash.Port()));
  pane.Line("bind 'set enable-bracketed-paste on'; PS1='$ '; echo ready-$((6*7))");
  ASSERT_TRUE(pane.WaitFor("ready-42")) << pane.Capture();
  talvine::e2e::Run(pane.Command() + " set-buffer " + Quote("echo one-$((1+1))\necho two-$((2+2))\n"));
  talvine::e2e::Run(pane.Command() + " paste-buffer -p -t e2e");
  ASSERT_TRUE(pane.WaitFor("echo two-$((2+2))")) << pane.Capture();
  // bash shows the pasted lines and waits; neither has run.
  EXPECT_EQ(pane.Capture().find("one-2"), std::string::npos) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("two-4"), std::string::npos) << pane.Capture();
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitFor("two-4")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("one-2"), std::string::npos) << pane.Capture();
  talvine::e2e::Run("rm -rf " + Quote(home));
}

}  // namespace
