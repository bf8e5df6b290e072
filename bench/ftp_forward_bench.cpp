// The FTP relay beside a direct connection to the same pyftpdlib server:
// curl downloads and uploads 256 MiB in EPSV mode, so what the relay adds
// to a transfer shows as the difference.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/config_file.h"
#include "config/global_config.h"
#include "forward/forward_thread_array.h"
#include "foundation/catalogue.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

constexpr size_t kFile = 256u << 20;

struct FtpPeers {
  FtpPeers() : dir(MakeTempDir("talvine-ftp-bench")) {
    LoadCatalogue("TAEng.lng");
    RunCommand("head -c " + std::to_string(kFile) + " /dev/urandom > " + dir + "/big.bin");
    serverPort = FreePort();
    server = fork();
    if (server == 0) {
      setpgid(0, 0);
      const std::string command = "exec /usr/bin/python3 " TALVINE_SOURCE_DIR "/tests/forward/ftp_server.py " +
                                  std::to_string(serverPort) + " " + dir + " bench bench-pw >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    relayPort = FreePort();
    LoadConfigText("DEFINE_FTP_FORWARDING ftp {\nADDRESS = raw:127.0.0.1:" + std::to_string(serverPort) +
                       "\nFORWARD_PORT = " + std::to_string(relayPort) + "\n}\n",
                   "bench.ini");
    forwards.StartAll(0);
    for (int i = 0; i < 200 && !(PortAccepts(serverPort) && PortAccepts(relayPort)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~FtpPeers() {
    kill(-server, SIGTERM);
    waitpid(server, nullptr, 0);
    RemoveTree(dir);
  }
  std::string dir;
  CForwardThreadArray forwards;
  int serverPort = 0, relayPort = 0;
  pid_t server = -1;
};

FtpPeers& Peers() {
  static FtpPeers peers;
  return peers;
}

void Transfer(benchmark::State& state, int port, bool upload) {
  const std::string url = "ftp://bench:bench-pw@127.0.0.1:" + std::to_string(port) + "/";
  const std::string command = upload ? "curl -s -S -T " + Peers().dir + "/big.bin " + url + "up.bin"
                                     : "curl -s -S -o /dev/null " + url + "big.bin";
  for (auto _ : state)
    if (RunCommand(command) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFile));
}

void BM_FtpRelayDownload256MiB(benchmark::State& state) { Transfer(state, Peers().relayPort, false); }
void BM_FtpDirectDownload256MiB(benchmark::State& state) { Transfer(state, Peers().serverPort, false); }
void BM_FtpRelayUpload256MiB(benchmark::State& state) { Transfer(state, Peers().relayPort, true); }
void BM_FtpDirectUpload256MiB(benchmark::State& state) { Transfer(state, Peers().serverPort, true); }

BENCHMARK(BM_FtpRelayDownload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpDirectDownload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpRelayUpload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FtpDirectUpload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
