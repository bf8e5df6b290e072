// Raw TCP through TTCPConnection on the loopback: how fast a flood reaches
// the reader, and how long a typed key takes to reach the peer and back,
// both written directly and through the deferred-write queue.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <future>
#include <string>
#include <thread>

#include "loopback_peer.h"
#include "platform/net_address.h"
#include "transport/server_tcp_connection.h"
#include "transport/tcp_connection.h"
#include "transport/telnet_connection.h"

namespace talvine {
namespace {

using test::TLoopbackPeer;

template <typename Connection = TTCPConnection>
std::unique_ptr<Connection> ConnectTo(int port) {
  auto connection = std::make_unique<Connection>(nullptr, 0);
  connection->SetEndpoint(TTcpEndpoint{"127.0.0.1", port, 0});
  connection->Connect();
  return connection;
}

// The peer sends `total` bytes of `block`s; the reader takes them the way a
// session's pump does, into one large buffer, and must get `expected` data
// bytes.
template <typename Connection>
void Flood(benchmark::State& state, const std::string& block, size_t expected) {
  const size_t total = 64u << 20;
  for (auto _ : state) {
    state.PauseTiming();
    TLoopbackPeer peer([&](int s) {
      for (size_t sent = 0; sent < total; sent += block.size()) test::WriteAll(s, block);
    });
    auto connection = ConnectTo<Connection>(peer.Port());
    static char buffer[131072];
    state.ResumeTiming();
    size_t received = 0;
    while (connection->State() == kConnected)
      received += static_cast<size_t>(std::max(0, connection->GetBuffer(buffer, sizeof buffer, false)));
    if (received != expected) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_RawTcpThroughput(benchmark::State& state) {
  Flood<TTCPConnection>(state, std::string(1 << 16, 'x'), 64u << 20);
}
BENCHMARK(BM_RawTcpThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same flood as Telnet data: every 64th byte an escaped 255 and a
// command now and then, so the scanner has work on every read.
void BM_TelnetThroughput(benchmark::State& state) {
  std::string block;
  while (block.size() < (1 << 16) - 80) {
    block += std::string(62, 'x') + "\xff\xff";
    if (block.size() % 4096 < 64) block += "\xff\xf1";  // NOP
  }
  block.resize(1 << 16, 'x');
  struct : TTelnetScanner::THandler {
    void OnCommand(uint8_t, uint8_t) override {}
    void OnSubnegotiation(uint8_t, const uint8_t*, size_t) override {}
  } ignore;
  std::string scanned = block;
  const size_t data = TTelnetScanner().Scan(reinterpret_cast<uint8_t*>(scanned.data()), scanned.size(), ignore);
  Flood<TTelnetConnection>(state, block, data * ((64u << 20) / block.size()));
}
BENCHMARK(BM_TelnetThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// An echo peer: every byte comes straight back.
void Echo(int s) {
  char byte;
  while (recv(s, &byte, 1, 0) == 1) test::WriteAll(s, std::string(1, byte));
}

// A key written directly while nobody reads: PutBuffer, then the echo.
void BM_KeyRoundTripDirect(benchmark::State& state) {
  TLoopbackPeer peer(Echo);
  auto connection = ConnectTo(peer.Port());
  char byte = 'k';
  for (auto _ : state) {
    connection->PutBuffer(&byte, 1, false);
    if (connection->GetBuffer(&byte, 1, false) != 1) state.SkipWithError("echo lost");
  }
  connection->Shutdown();
}
BENCHMARK(BM_KeyRoundTripDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A key queued by another thread while the reader is blocked in GetBuffer:
// the wake-up must send it at once, with no poll interval in the way.
void BM_KeyRoundTripQueued(benchmark::State& state) {
  TLoopbackPeer peer(Echo);
  auto connection = ConnectTo(peer.Port());
  std::atomic<int> echoed{0};
  std::thread reader([&] {
    char byte;
    while (connection->GetBuffer(&byte, 1, false) == 1) echoed.fetch_add(1);
  });
  int expected = 0;
  for (auto _ : state) {
    connection->LockQueue();
    connection->QueueData("k", 1);
    connection->UnlockQueue();
    ++expected;
    while (echoed.load() < expected) {
    }
  }
  connection->Shutdown();
  reader.join();
}
BENCHMARK(BM_KeyRoundTripQueued)->Unit(benchmark::kMicrosecond)->UseRealTime();

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Twelve idle sessions' readers (with keep-alives on) blocked in GetBuffer:
// the share of one core they use while nothing happens.
void BM_IdleReaders(benchmark::State& state) {
  constexpr int kSessions = 12;
  std::vector<std::unique_ptr<TLoopbackPeer>> peers;
  std::vector<std::unique_ptr<TTCPConnection>> connections;
  std::vector<std::thread> readers;
  for (int i = 0; i < kSessions; ++i) {
    peers.push_back(std::make_unique<TLoopbackPeer>([](int s) { test::ReadExactly(s, 1); }));
    auto connection = std::make_unique<TTCPConnection>(nullptr, 0);
    connection->SetEndpoint(TTcpEndpoint{"127.0.0.1", peers.back()->Port(), 30});
    connection->Connect();
    readers.emplace_back([c = connection.get()] {
      char buffer[1024];
      while (c->GetBuffer(buffer, sizeof buffer, false) > 0) {
      }
    });
    connections.push_back(std::move(connection));
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += ProcessCpuSeconds() - cpu_before;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  }
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
  for (auto& connection : connections) connection->Shutdown();
  for (auto& reader : readers) reader.join();
}
BENCHMARK(BM_IdleReaders)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A name whose first address never answers (a listener with a full queue)
// and whose second is a peer on ::1: the time to connect is the attempt
// delay (250 ms) plus the loopback's own, well inside a second.
void BM_ConnectPastASilentAddress(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  TNetAddress silent = LoopbackAddress(AF_INET, 0);
  bind(listener, silent.Get(), silent.length);
  listen(listener, 0);
  silent = LocalAddressOf(listener);
  auto filler = ConnectTo(silent.Port());
  for (auto _ : state) {
    state.PauseTiming();
    TServerTCPConnection server(nullptr, 0);
    server.Bind(LoopbackAddress(AF_INET6, 0));
    auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
    const TNetAddress second = LocalAddressOf(server.GetSocket());
    TTCPConnection connection(nullptr, 0);
    connection.SetEndpoint(TTcpEndpoint{"silent-then-v6", 0, 0});
    connection.SetResolver([&](const std::string&, int, std::vector<TNetAddress>* found) {
      *found = {silent, second};
      return 0;
    });
    state.ResumeTiming();
    connection.Connect();
    state.PauseTiming();
    accepted.get();
    state.ResumeTiming();
  }
  close(listener);
}
BENCHMARK(BM_ConnectPastASilentAddress)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace talvine
