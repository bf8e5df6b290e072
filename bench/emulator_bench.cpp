// ProcessInput throughput: plain text, coloured text (a colour change every
// few characters, in the 16 colours and in 256 and RGB), and what
// full-screen programs sent (the captured vim, less and top streams), on an
// 80x24 screen.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/host_config.h"
#include "console/memory_console.h"
#include "terminal/termcap_emulator.h"

namespace talvine {
namespace {

std::string Capture(const std::string& name) {
  std::ifstream in(std::string(TALVINE_SOURCE_DIR) + "/tests/terminal/captures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Feeds `stream` in reads of at most 16000 bytes, as the session does.
void Run(benchmark::State& state, const std::string& term, const std::string& stream, bool active) {
  TMemoryConsole console(80, 24);
  console.SetNewScreenSize(80, 24);
  const int screen = console.AllocScreen();
  if (active) console.ActivateScreen(screen);
  THostConfig options;
  options.SetOption("TERM", term);
  options.SetOption("TERMCAP", std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini");
  TTermcapEmulator emulator(console, options, screen);
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  for (auto _ : state) {
    for (size_t p = 0; p < stream.size(); p += 16000)
      emulator.ProcessInput(data + p, std::min<size_t>(16000, stream.size() - p));
    console.Clear();  // the memory console keeps every write
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

std::string PlainText() {
  std::string text;
  while (text.size() < 256 * 1024)
    text += "The quick brown fox jumps over the lazy dog; 0123456789 and some more words.\r\n";
  return text;
}

std::string FullScreenOutput(const std::string& term) {
  std::string stream;
  for (const char* program : {"vim", "less", "top"}) stream += Capture(std::string(program) + "-" + term + ".raw");
  std::string repeated;
  while (repeated.size() < 256 * 1024) repeated += stream;
  return repeated;
}

void BM_ProcessInputPlainText(benchmark::State& state) { Run(state, "xterm", PlainText(), state.range(0)); }
BENCHMARK(BM_ProcessInputPlainText)->Arg(0)->Arg(1)->ArgName("shown");

// `ls --color` and syntax colouring: an SGR change every 5 characters.
std::string ColouredText(bool extended) {
  static const char* const kWords[] = {"quick", "brown", "foxes", "jumps", "overs", "lazy ", "dogs ", "01234"};
  std::string text;
  for (int n = 0; text.size() < 256 * 1024; ++n) {
    if (extended)
      text += n % 2 ? "\x1b[38;5;" + std::to_string(n % 256) + "m"
                    : "\x1b[38;2;" + std::to_string(n % 256) + ";" + std::to_string(n * 7 % 256) + ";99m";
    else
      text += "\x1b[" + std::to_string(n % 3 ? 31 + n % 7 : 1) + "m";
    text += kWords[n % 8];
    if (n % 16 == 15) text += "\x1b[m\r\n";
  }
  return text;
}

void BM_ProcessInputColouredText(benchmark::State& state) {
  Run(state, "xterm", ColouredText(false), state.range(0));
}
BENCHMARK(BM_ProcessInputColouredText)->Arg(0)->Arg(1)->ArgName("shown");

void BM_ProcessInput256AndRgbText(benchmark::State& state) {
  Run(state, "xterm", ColouredText(true), state.range(0));
}
BENCHMARK(BM_ProcessInput256AndRgbText)->Arg(0)->Arg(1)->ArgName("shown");

void BM_ProcessInputFullScreenXterm(benchmark::State& state) {
  Run(state, "xterm", FullScreenOutput("xterm"), state.range(0));
}
BENCHMARK(BM_ProcessInputFullScreenXterm)->Arg(0)->Arg(1)->ArgName("shown");

void BM_ProcessInputFullScreenLinux(benchmark::State& state) {
  Run(state, "linux", FullScreenOutput("linux"), state.range(0));
}
BENCHMARK(BM_ProcessInputFullScreenLinux)->Arg(0)->Arg(1)->ArgName("shown");

// Endless parameters: every read is one more run of digits.
void BM_ProcessInputEndlessParameters(benchmark::State& state) {
  std::string stream = "\x1b[";
  while (stream.size() < 256 * 1024) stream += "1234567890;";
  Run(state, "xterm", stream, false);
}
BENCHMARK(BM_ProcessInputEndlessParameters);

}  // namespace
}  // namespace talvine
