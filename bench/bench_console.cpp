// Console throughput: text through PutChar with scrolling, a full redraw of
// a large coloured screen, and an update that changes one row.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "console/memory_console.h"
#include "foundation/catalogue.h"

namespace talvine {
namespace {

std::string PlainText() {
  std::string text;
  for (int line = 0; text.size() < (1 << 20); ++line) {
    text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog 0123456789";
    text += "\r\n";
  }
  return text;
}

// An 80 x 25 screen with a 1024-line history, as a host session has it.
TConsoleScreen& ScrollingScreen(TMemoryConsole& console) {
  LoadCatalogue("TAEng.lng");
  TConsoleScreen& screen = console.Screen(console.AllocScreen());
  TScreenOptions options;
  screen.SetHostOptions(&options);
  screen.SetAutoWrap(true);
  return screen;
}

// Every byte through PutChar, scrolling with a full history.
void BM_PutCharScrolling(benchmark::State& state) {
  TMemoryConsole console(80, 25);
  TConsoleScreen& screen = ScrollingScreen(console);
  const std::string text = PlainText();
  for (auto _ : state) {
    for (unsigned char c : text) screen.PutChar(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_PutCharScrolling)->Unit(benchmark::kMillisecond);

// The same text through WriteText (one lock for the whole text).
void BM_WriteTextScrolling(benchmark::State& state) {
  TMemoryConsole console(80, 25);
  TConsoleScreen& screen = ScrollingScreen(console);
  const std::string text = PlainText();
  for (auto _ : state) screen.WriteText(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_WriteTextScrolling)->Unit(benchmark::kMillisecond);

// A 200 x 60 screen with a different colour in every cell run, redrawn
// whole: composing, rendering to SGR and UTF-8, one write.
void BM_FullRedraw200x60(benchmark::State& state) {
  LoadCatalogue("TAEng.lng");
  TMemoryConsole console(200, 60, *TCodePage::Find("866"));
  const int index = console.AllocScreen();
  TConsoleScreen& screen = console.Screen(index);
  for (int y = 0; y < 60; ++y) {
    screen.GotoXY(0, y);
    for (int x = 0; x < 200; ++x) {
      screen.SetAttribute(static_cast<uint16_t>((x / 3 + y) & 0xFF));
      screen.PutChar(static_cast<uint8_t>(x % 4 == 0 ? 0xA0 + (x + y) % 32 : 'a' + (x + y) % 26));
    }
  }
  console.ActivateScreen(index);
  size_t bytes = 0, writes = 0;
  for (auto _ : state) {
    console.Clear();
    console.RedrawActive();
    writes = console.writes.size();
    bytes = console.writes.empty() ? 0 : console.writes[0].size();
  }
  state.counters["writes"] = static_cast<double>(writes);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedraw200x60)->Unit(benchmark::kMicrosecond);

// BeginUpdate, one changed cell, UpdateScreen: the rows written.
void BM_OneRowUpdate(benchmark::State& state) {
  LoadCatalogue("TAEng.lng");
  TMemoryConsole console(200, 60);
  const int index = console.AllocScreen();
  TConsoleScreen& screen = console.Screen(index);
  console.ActivateScreen(index);
  int rows = 0, writes = 0;
  size_t bytes = 0;
  uint8_t c = 'a';
  for (auto _ : state) {
    console.Clear();
    console.BeginUpdate(index);
    screen.GotoXY(10, 30);
    screen.PutChar(c = c == 'z' ? 'a' : c + 1);
    console.UpdateScreen(index);
    rows = console.rows_writes.empty() ? 0 : console.rows_writes[0].last - console.rows_writes[0].first + 1;
    writes = static_cast<int>(console.writes.size());
    bytes = console.writes.empty() ? 0 : console.writes[0].size();
  }
  state.counters["rows"] = rows;
  state.counters["writes"] = writes;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneRowUpdate)->Unit(benchmark::kMicrosecond);

// What one host screen holds once its 1024-line history is full (80 x 25).
void BM_ScreenMemory(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    {
      TMemoryConsole console(80, 25);
      TConsoleScreen& screen = ScrollingScreen(console);
      for (int i = 0; i < 1100; ++i) screen.WriteText("history line\r\n");
      bytes = mallinfo2().uordblks - before;
    }
  }
  state.counters["bytes_per_screen"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace talvine
