// ZModem over the loopback: a 64 MiB file received from lrzsz's sz and
// sent to its rz, each running on a pseudo-terminal behind socat, beside
// sz and rz talking to each other through the same kind of socat relay.
// Bytes per second are the figures to compare.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "ssh_peers.h"
#include "transport/tcp_connection.h"
#include "zmodem/zmodem_core.h"

using namespace talvine;
using namespace talvine::test;

namespace {

constexpr size_t kFileSize = 64u << 20;

struct TBenchFiles {
  TBenchFiles() {
    dir = MakeTempDir("talvine-bench-zmodem");
    RunCommand("mkdir " + dir + "/in " + dir + "/out && head -c " + std::to_string(kFileSize) +
               " /dev/urandom > " + dir + "/big.bin");
  }
  ~TBenchFiles() { RemoveTree(dir); }
  std::string dir;
};

const TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

// A host program on a pty behind socat, one client.
pid_t Host(int port, const std::string& command, const std::string& log) {
  return Spawn({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                "SYSTEM:" + command + ",pty,raw,echo=0"},
               log);
}

int ConnectTo(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    close(s);
    usleep(10000);
  }
  throw std::runtime_error("the socat host does not accept");
}

// Reads until `start` has arrived; what came so far is handed to the core.
std::string ReadUntil(TConnection& connection, const std::string& start) {
  std::string seen;
  char buffer[4096];
  while (seen.find(start) == std::string::npos) {
    const int n = connection.GetBuffer(buffer, sizeof buffer, false);
    if (n <= 0) throw std::runtime_error("the host ended before the transfer");
    seen.append(buffer, static_cast<size_t>(n));
  }
  return seen;
}

void Run(benchmark::State& state, bool download) {
  const TBenchFiles& files = Files();
  for (auto _ : state) {
    const int port = FreePort();
    RunCommand("rm -f " + files.dir + "/out/big.bin");
    const pid_t host = Host(port, download ? "sz -q " + files.dir + "/big.bin" : "cd " + files.dir + "/out && rz -y",
                            files.dir + "/socat.log");
    TTCPConnection connection(nullptr, 0, ConnectTo(port));
    const std::string seen = ReadUntil(connection, download ? "**\x18" "B00" : "**\x18" "B01");
    CZModemCore core(connection, reinterpret_cast<const uint8_t*>(seen.data()), seen.size());
    const bool ok = download ? core.ReceiveFiles(files.dir + "/in") : core.SendFiles({files.dir + "/big.bin"});
    connection.Close();
    Stop(host);
    if (!ok) state.SkipWithError(core.ErrorText().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_TalvineReceivesFromSz(benchmark::State& state) { Run(state, true); }
void BM_TalvineSendsToRz(benchmark::State& state) { Run(state, false); }

// sz and rz, each on its pty behind socat, joined by TCP.
void BM_SzToRz(benchmark::State& state) {
  const TBenchFiles& files = Files();
  for (auto _ : state) {
    const int port = FreePort();
    RunCommand("rm -f " + files.dir + "/out/big.bin");
    const pid_t host = Host(port, "sz -q " + files.dir + "/big.bin", files.dir + "/socat.log");
    RunCommand("cd " + files.dir + "/out && socat TCP:127.0.0.1:" + std::to_string(port) +
               ",retry=100,interval=0.02 EXEC:'rz -y -q',pty,raw,echo=0 >/dev/null 2>&1");
    Stop(host);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_TalvineReceivesFromSz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TalvineSendsToRz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SzToRz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
