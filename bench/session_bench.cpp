// A host session fed by a raw TCP peer: how fast a flood of text reaches the
// active screen through the termcap emulator, what a background session's
// output costs the terminal, and how long a typed key takes to reach the
// peer's socket.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/global_config.h"
#include "console/memory_console.h"
#include "foundation/catalogue.h"
#include "loopback_peer.h"
#include "session/session.h"

namespace talvine {
namespace {

using test::TLoopbackPeer;

// Renders like the terminal console but only counts what it would write.
class TCountingConsole : public TMemoryConsole {
 public:
  TCountingConsole() : TMemoryConsole(120, 40) {}
  void WriteRows(int screen, int first, int last, const TLine* lines, int width) override {
    TTextConsole::WriteRows(screen, first, last, lines, width);
  }
  void SetCursor(int screen, int x, int y) override { TTextConsole::SetCursor(screen, x, y); }
  std::atomic<size_t> emitted{0};

 protected:
  void Emit(std::string_view bytes) override { emitted += bytes.size(); }
};

void Prepare() {
  LoadCatalogue("TAEng.lng");
  GlobalConfig().Reset();
  GlobalConfig().DefaultHost().SetOption("TERMCAP", TALVINE_SOURCE_DIR "/data/termcap.ini");
}

// 200 MB of coloured shell-like output; the session ends when the peer
// closes. `active`: the session's screen is the one shown.
void RunFlood(benchmark::State& state, bool active, bool utf8 = false) {
  Prepare();
  if (utf8) GlobalConfig().DefaultHost().SetOption("HOST_CHARSET", "utf-8");
  const size_t total = 200u << 20;
  std::string block;
  while (block.size() < (1u << 16) - 100)
    block += utf8 ? "drwxr-xr-x  2 пользователь  4096 дек 13 \x1b[1;34mкаталог\x1b[0m café ┌─┐ текст\r\n"
                  : "drwxr-xr-x  2 user group  4096 Dec 13 09:21 \x1b[1;34mdirectory\x1b[0m with some text\r\n";
  size_t emitted = 0;
  double cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    TCountingConsole console;
    const int main_screen = console.AllocScreen();
    const int screen = console.AllocScreen();
    console.ActivateScreen(active ? screen : main_screen);
    console.emitted = 0;
    TLoopbackPeer peer([&](int s) {
      for (size_t sent = 0; sent < total; sent += block.size()) test::WriteAll(s, block);
    });
    TSession session(console, "raw:127.0.0.1:" + std::to_string(peer.Port()), screen);
    session.Start();
    // What the session draws before its connection is open (the redraw of
    // the active screen) is not the flood's cost.
    while (session.received.load() == 0 && !session.HasEnded()) std::this_thread::yield();
    console.emitted = 0;
    while (!session.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (session.received.load() < static_cast<int64_t>(total)) state.SkipWithError("bytes lost");
    emitted = console.emitted.load();
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["terminal_bytes"] = static_cast<double>(emitted);
  // On a shared machine the wall time depends on the neighbours; the CPU
  // time of the session and the peer together does not.
  state.counters["cpu_seconds"] = cpu;
}

void BM_FloodToActiveScreen(benchmark::State& state) { RunFlood(state, true); }
BENCHMARK(BM_FloodToActiveScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FloodToBackgroundScreen(benchmark::State& state) { RunFlood(state, false); }
BENCHMARK(BM_FloodToBackgroundScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Cyrillic, accented Latin and box drawing from a UTF-8 host.
void BM_Utf8FloodToActiveScreen(benchmark::State& state) { RunFlood(state, true, true); }
BENCHMARK(BM_Utf8FloodToActiveScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// From the key handed to the session to the byte read by the peer.
void BM_KeyToSocket(benchmark::State& state) {
  Prepare();
  TCountingConsole console;
  console.AllocScreen();
  const int screen = console.AllocScreen();
  console.ActivateScreen(screen);
  const int arrived = eventfd(0, EFD_CLOEXEC);
  TLoopbackPeer peer([&](int s) {
    test::WriteAll(s, "ready");
    char byte;
    const uint64_t one = 1;
    while (recv(s, &byte, 1, 0) == 1)
      if (write(arrived, &one, sizeof one) < 0) break;
  });
  auto session = std::make_unique<TSession>(console, "raw:127.0.0.1:" + std::to_string(peer.Port()), screen);
  session->Start();
  while (session->received.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    TInputRecord key = MakeKeyRecord('A', 'a', 0);
    session->HandleInput(key);
    uint64_t value;
    if (read(arrived, &value, sizeof value) != sizeof value) state.SkipWithError("no key");
  }
  session->RequestEnd();
  while (!session->HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  close(arrived);
}
BENCHMARK(BM_KeyToSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace talvine
