// Key latency while another session floods: one SSH2 connection pours a
// command's endless output into a reader, a second one sends one byte at a
// time into a remote "cat" and waits for it to come back. The median round
// trip is the figure; it should stay far below a millisecond.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/host_config.h"
#include "foundation/catalogue.h"
#include "ssh/ssh2_connection.h"
#include "ssh_peers.h"
#include "yes_reader.h"

using namespace talvine;
using namespace talvine::test;

namespace {

std::unique_ptr<TSSH2Connection> Open(THostConfig& host, const std::string& knownHosts, TYesReader& yes,
                                      const std::string& command) {
  auto connection = std::make_unique<TSSH2Connection>(&host, 0);
  connection->promptReader = &yes;
  connection->Context().knownHostsDirectory = knownHosts;
  connection->Connect();
  connection->ExecCommand(command);
  return connection;
}

// The flood and the echo connection share one host config, one known-hosts directory and one yes
// reader. Each `Open` sets the prompt reader and known-hosts directory before `Connect`, then runs
// its command on the new session.
void BM_KeyRoundTripWhileAnotherSessionFloods(benchmark::State& state) {
  LoadCatalogue("TAEng.lng");
  TSshdPeer sshd({}, TSshdSetup::kStock);
  const std::string dir = MakeTempDir("talvine-latency");
  THostConfig host;
  host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(sshd.Port()));
  host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  TYesReader yes;
  // `cat /dev/zero` keeps the flood session busy with endless output, while `cat` returns each
  // byte written to the echo session.
  auto flood = Open(host, dir, yes, "cat /dev/zero");
  auto echo = Open(host, dir, yes, "cat");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> flooded{0};
  // The reader drains the flood into a 128 KiB buffer (1 << 17 = 131072 bytes) and counts the
  // bytes. It ends once `stop` is set or the flood connection leaves `kConnected`.
  std::thread reader([&] {
    std::vector<char> buffer(1 << 17);
    while (!stop.load() && flood->State() == kConnected) {
      const int n = flood->GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      if (n > 0) flooded += n;
    }
  });
  std::vector<double> microseconds;
  char key = 'a', back = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    echo->PutBuffer(&key, 1, false);
    // A failed read or a different byte stops the loop with `break`, so the teardown below still
    // runs and the median covers only good round trips.
    if (echo->GetBuffer(&back, 1, false) != 1 || back != key) {
      state.SkipWithError("the echo did not come back");
      break;
    }
    microseconds.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // `stop` is set and the flood shut down before `join`, so either loop condition of the reader
  // can end it.
  stop = true;
  flood->Shutdown();
  reader.join();
  echo->Close();
  flood->Close();
  RemoveTree(dir);
  if (!microseconds.empty()) {
    std::sort(microseconds.begin(), microseconds.end());
    // Indices come from the sorted samples: with 2000 of them the median is element 1000 and p99
    // is element 1980 (2000 * 99 / 100). Both stay in range for any non-empty vector.
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
    // Bytes counted by the reader over the timed loop's length: 400000000 bytes in 2 s gives 200
    // MB/s.
    state.counters["flood_MB_per_s"] = static_cast<double>(flooded.load()) / 1e6 / seconds;
  }
}

}  // namespace

BENCHMARK(BM_KeyRoundTripWhileAnotherSessionFloods)->Iterations(2000)->Unit(benchmark::kMicrosecond);
