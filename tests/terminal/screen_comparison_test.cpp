// What vim, less and top drew on an 80x24 terminal (captured once with
// script and kept under captures/) is replayed into the emulator and into a
// tmux pane of the same size; both screens must hold the same characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "platform/codepage.h"

namespace talvine {
namespace {

constexpr int kColumns = 80, kRows = 24;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string TrimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The rows a tmux pane of the same size shows after the stream was written
// into it unchanged (no output processing).
std::vector<std::string> TmuxScreen(const std::string& stream_file, const std::string& term) {
  const std::string socket = "talvine-cmp-" + std::to_string(getpid());
  char conf_name[] = "/tmp/talvine-cmp-conf-XXXXXX";
  close(mkstemp(conf_name));
  std::ofstream(conf_name) << "set -g status off\nset -g default-size " << kColumns << "x" << kRows
                           << "\nset -g default-terminal " << term << "\n";
  const std::string tmux = "tmux -L " + socket + " -f " + conf_name;
  // The title set after the stream is parsed in its order: once tmux shows
  // it, the whole stream is on the screen.
  const std::string pane_command =
      "stty -opost -echo; cat '" + stream_file + "'; printf '\\033]2;talvine-shown\\007'; sleep 60";
  std::system((tmux + " new-session -d -x " + std::to_string(kColumns) + " -y " + std::to_string(kRows) +
               " \"" + pane_command + "\"").c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CommandOutput(tmux + " display-message -p '#{pane_title}'") != "talvine-shown\n" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> rows = Lines(CommandOutput(tmux + " capture-pane -p"));
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  std::remove(conf_name);
  for (auto& row : rows) row = TrimRight(row);
  rows.resize(kRows);
  return rows;
}

// The emulator's rows as UTF-8: cells hold code page 866 bytes.
std::vector<std::string> EmulatorScreen(const std::string& stream, const std::string& term) {
  EmulatorHarness<> h(kColumns, kRows);
  h.Start(term, ShippedTermcap());
  h.Feed(stream);
  const TCodePage& cp866 = *TCodePage::Find("866");
  std::vector<std::string> rows;
  for (int y = 0; y < kRows; ++y) {
    std::string row;
    for (int x = 0; x < kColumns; ++x) row += cp866.Utf8(h.screen().Cell(x, y).ch);
    rows.push_back(TrimRight(row));
  }
  return rows;
}

struct TCapture {
  const char* program;
  const char* term;
};

class ScreenComparison : public testing::TestWithParam<TCapture> {};

TEST_P(ScreenComparison, EmulatorShowsWhatTmuxShows) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const TCapture capture = GetParam();
  const std::string name = std::string(capture.program) + "-" + capture.term;
  std::string stream = ReadFile(std::string(TALVINE_SOURCE_DIR) + "/tests/terminal/captures/" + name + ".raw");
  ASSERT_FALSE(stream.empty()) << name;
  // The emulator has no second screen buffer (ti and te do nothing), so the
  // comparison is of the program's last screen, before it leaves xterm's
  // alternate screen.
  const size_t leave = stream.rfind("\x1b[?1049l");
  if (leave != std::string::npos) stream.resize(leave);

  char stream_name[] = "/tmp/talvine-cmp-stream-XXXXXX";
  close(mkstemp(stream_name));
  std::ofstream(stream_name, std::ios::binary) << stream;
  const std::vector<std::string> expected = TmuxScreen(stream_name, capture.term);
  std::remove(stream_name);
  const std::vector<std::string> shown = EmulatorScreen(stream, capture.term);

  int differing = 0;
  for (int y = 0; y < kRows; ++y) {
    EXPECT_EQ(shown[y], expected[y]) << name << " row " << y + 1;
    differing += shown[y] != expected[y];
  }
  // Something must have been drawn, or the comparison proves nothing.
  int drawn = 0;
  for (const auto& row : expected) drawn += !row.empty();
  EXPECT_GT(drawn, 3) << name;
  if (differing) {
    std::string both;
    for (int y = 0; y < kRows; ++y) both += "tmux |" + expected[y] + "\nemu  |" + shown[y] + "\n";
    ADD_FAILURE() << name << ":\n" << both;
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, ScreenComparison,
                         testing::Values(TCapture{"vim", "xterm"}, TCapture{"vim", "linux"},
                                         TCapture{"less", "xterm"}, TCapture{"less", "linux"},
                                         TCapture{"top", "xterm"}, TCapture{"top", "linux"}),
                         [](const testing::TestParamInfo<TCapture>& info) {
                           return std::string(info.param.program) + "_" + info.param.term;
                         });

}  // namespace
}  // namespace talvine
