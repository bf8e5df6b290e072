// The regular expressions on the subjects the system gives them, and the
// termcap description: reading an entry and recognising host output.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/regexp.h"
#include "terminal/termcap.h"

namespace talvine {
namespace {

const std::string kIni = std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini";

void BM_RegExpListingLine(benchmark::State& state) {
  TRegExp expression("/([\\-ldrwxts]{10})(.+?)/");
  std::string line = "drwxr-xr-x   2 root     root         4096 Jan  1 00:00 directory-name";
  TRegExpGroups groups;
  for (auto _ : state) benchmark::DoNotOptimize(expression.Match(line, groups));
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_RegExpListingLine);

// A termcap body line of growing length searched for its last item: the
// time must grow linearly with the subject.
void BM_RegExpLinearity(benchmark::State& state) {
  TRegExp expression("/:([^:=]+)=([^:]+)/");
  std::string subject;
  while (subject.size() + 8 < size_t(state.range(0))) subject += ":abcdefg";
  subject += ":kb=^H:";
  TRegExpGroups groups;
  for (auto _ : state) benchmark::DoNotOptimize(expression.Match(subject, groups));
  state.SetBytesProcessed(state.iterations() * subject.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegExpLinearity)->RangeMultiplier(4)->Range(256, 32768)->Complexity();

void BM_RegExpHeaderMiss(benchmark::State& state) {
  TRegExp expression("/(^)?:|(\\|)?:cons25r(:)?:|(\\|)?:/");
  std::string line = "xterm|xterm-debian|xterm terminal emulator (X Window System):\\";
  TRegExpGroups groups;
  for (auto _ : state) benchmark::DoNotOptimize(expression.Match(line, groups));
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_RegExpHeaderMiss);

void BM_TermcapRead(benchmark::State& state) {
  for (auto _ : state) {
    TTermcap termcap("vt220", kIni);
    benchmark::DoNotOptimize(termcap.EscapeSequences().size());
  }
}
BENCHMARK(BM_TermcapRead);

// Recognises sequences the way the emulator walks host output.
void WalkOutput(const TTermcap& termcap, const std::string& stream) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  for (size_t p = 0; p < stream.size();) {
    TFoundSequence found;
    if (termcap.FindSequence(data + p, stream.size() - p, found) == TSequenceResult::Match)
      p += found.length;
    else
      ++p;
  }
}

// Output of a full-screen program: positioning, colours and short runs of
// text.
void BM_FindSequenceEscapeHeavy(benchmark::State& state) {
  TTermcap termcap("xterm", kIni);
  std::string stream;
  for (int row = 1; row <= 24; ++row) {
    stream += "\x1b[" + std::to_string(row) + ";1H\x1b[1m\x1b[7m" + std::to_string(row) +
              "\x1b[m\x1b[32m  PID USER \x1b[39;49m\x1b[K\x1b(0qqqq\x1b(B\x1b[10X";
  }
  for (auto _ : state) WalkOutput(termcap, stream);
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_FindSequenceEscapeHeavy);

void BM_FindSequencePlainText(benchmark::State& state) {
  TTermcap termcap("xterm", kIni);
  std::string stream;
  while (stream.size() < 65536) stream += "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
  for (auto _ : state) WalkOutput(termcap, stream);
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_FindSequencePlainText);

}  // namespace
}  // namespace talvine
