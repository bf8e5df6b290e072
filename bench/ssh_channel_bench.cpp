// Bulk download through an exec channel ("cat" of 256 MiB into a sink) with
// aes128-cbc and hmac-sha1, Talvine beside OpenSSH's ssh: once over the
// loopback and once through a network namespace whose veth pair delays
// every packet by 10 ms each way (20 ms round trip). Bytes per second is
// the figure to compare. The namespace is set up and removed here; on a
// kernel without netem a relay on the loopback adds the same delay in user
// space instead (the label says which ran).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "yes_reader.h"
#include "config/host_config.h"
#include "foundation/catalogue.h"
#include "ssh/ssh2_connection.h"
#include "ssh_download_loop.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

// 256 MiB, 268,435,456 bytes: the file's size and the count that Talvine's download is checked
// against.
constexpr size_t kDownload = 256u << 20;
constexpr char kInnerAddress[] = "10.231.77.2";
constexpr char kOuterAddress[] = "10.231.77.1";
constexpr int kInnerPort = 2222;

const std::vector<std::string> kAlgorithms = {"Ciphers=aes128-cbc", "MACs=hmac-sha1"};

// sshd on the loopback, and a second one from the same configuration inside
// a namespace reached through a delaying veth pair.
struct ChannelPeer {
  // Creates the temporary directory, an Ed25519 client key the loopback sshd authorizes, and the
  // random file to download; the delayed path waits for StartDelayed.
  ChannelPeer() : dir(MakeTempDir("talvine-channel-bench")), sshd(kAlgorithms) {
    LoadCatalogue("TAEng.lng");
    chmod(dir.c_str(), 0755);
    key = dir + "/client_ed25519";
    RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null 2>&1");
    sshd.Authorize(ReadLine(key + ".pub"));
    file = dir + "/download.bin";
    RunCommand("head -c " + std::to_string(kDownload) + " /dev/urandom > " + file);
    chmod(file.c_str(), 0644);
    // The last five digits of the process id keep names apart between runs and keep interface
    // names short: pid 1234567 gives tvb34567a, nine characters, under the kernel's 15-character
    // limit.
    const std::string id = std::to_string(getpid() % 100000);
    ns = "talvine-bench-" + id;
    outer = "tvb" + id + "a";
    inner = "tvb" + id + "b";
  }
  ~ChannelPeer() {
    StopDelayed();
    RemoveTree(dir);
  }
  // Returns the first line with its newline, or an empty string when the file cannot be opened.
  static std::string ReadLine(const std::string& path) {
    std::string line;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return line;
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, f)) line = buffer;
    std::fclose(f);
    return line;
  }
  void StartDelayed() {
    // A running namespaced sshd or an existing relay means an earlier call already set the delay
    // up, so later calls do nothing.
    if (delayed > 0 || relay) return;
    const std::string in = "ip netns exec " + ns + " ";
    // Each step runs only if every step before it succeeded; netem delays each side of the veth
    // pair by 10 ms, 20 ms per round trip, and the high limit lets the queue hold the packets in
    // flight during the delay.
    const bool ok =
        RunCommand("ip netns add " + ns) == 0 &&
        RunCommand("ip link add " + outer + " type veth peer name " + inner) == 0 &&
        RunCommand("ip link set " + inner + " netns " + ns) == 0 &&
        RunCommand("ip addr add " + std::string(kOuterAddress) + "/30 dev " + outer) == 0 &&
        RunCommand("ip link set " + outer + " up") == 0 &&
        RunCommand(in + "ip addr add " + kInnerAddress + "/30 dev " + inner) == 0 &&
        RunCommand(in + "ip link set " + inner + " up") == 0 && RunCommand(in + "ip link set lo up") == 0 &&
        RunCommand("tc qdisc add dev " + outer + " root netem delay 10ms limit 100000 2>/dev/null") == 0 &&
        RunCommand(in + "tc qdisc add dev " + inner + " root netem delay 10ms limit 100000 2>/dev/null") == 0;
    // Any failed step, such as on a kernel without netem, tears down what was built and falls back
    // to a loopback relay adding the same 10 ms each way to the loopback sshd.
    if (!ok) {
      StopDelayed();
      relay = std::make_unique<DelayRelay>(sshd.Port(), std::chrono::milliseconds(10));
      delayedAddress = "127.0.0.1";
      delayedPort = relay->port;
      mode = "user-space relay";
      return;
    }
    delayedAddress = kInnerAddress;
    delayedPort = kInnerPort;
    mode = "netem";
    delayed = fork();
    if (delayed == 0) {
      // A process group of its own lets StopDelayed signal sshd together with any processes it
      // starts.
      setpgid(0, 0);
      const std::string listen = "ListenAddress=" + std::string(kInnerAddress) + ":" + std::to_string(kInnerPort);
      // The namespaced sshd reuses the loopback server's configuration, stays in the foreground
      // with -D, listens only on the inner address and gets the same forced algorithms; its stderr
      // goes to /dev/null.
      std::vector<std::string> args = {"ip", "netns", "exec", ns, "/usr/sbin/sshd", "-f", sshd.Dir() + "/sshd_config",
                                       "-D", "-e", "-o", listen};
      for (const std::string& option : kAlgorithms) {
        args.push_back("-o");
        args.push_back(option);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stderr);
      execvp("ip", argv.data());
      _exit(127);
    }
    // Waits up to 300 × 10 ms, three seconds, for the listening socket to appear inside the
    // namespace.
    for (int i = 0; i < 300; ++i) {
      if (RunCommand("ip netns exec " + ns + " ss -ltn | grep -q '" + kInnerAddress + ":" +
                     std::to_string(kInnerPort) + "'") == 0)
        return;
      usleep(10000);
    }
    throw std::runtime_error("sshd did not start in the namespace");
  }
  // Also runs after a partial setup, so each removal discards its error output; deleting the outer
  // link covers a pair that was made but never moved into the namespace.
  void StopDelayed() {
    if (delayed > 0) {
      kill(-delayed, SIGTERM);
      waitpid(delayed, nullptr, 0);
      delayed = -1;
    }
    // Removing the namespace takes its end of the veth pair, and the pair with it.
    RunCommand("ip netns del " + ns + " 2>/dev/null");
    RunCommand("ip link del " + outer + " 2>/dev/null");
    relay.reset();
  }

  std::string dir;
  TSshdPeer sshd;
  std::string key, file;
  std::string ns, outer, inner;
  pid_t delayed = -1;
  std::unique_ptr<DelayRelay> relay;
  std::string delayedAddress, mode;
  int delayedPort = 0;
};

ChannelPeer& Peer() {
  // Built on first use and deleted from an atexit handler registered once, so the destructor
  // removes the namespace, the link and the directory at normal exit.
  static auto* peer = new ChannelPeer();
  static const bool cleanup = [] {
    std::atexit([] { delete peer; });
    return true;
  }();
  (void)cleanup;
  return *peer;
}

void TalvineDownload(benchmark::State& state, const std::string& address, int port) {
  ChannelPeer& peer = Peer();
  THostConfig host;
  host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@" + address + ":" + std::to_string(port));
  host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  host.SetOption("SSH_CIPHER", "aes128-cbc");
  host.SetOption("SSH_MAC", "hmac-sha1");
  DownloadThroughExec(state, host, peer.dir, peer.file, kDownload);
}

void OpenSshDownload(benchmark::State& state, const std::string& address, int port) {
  ChannelPeer& peer = Peer();
  const std::string command =
      "ssh -q -F none -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      // The server offers only the classic key exchange and host keys.
      "-o KexAlgorithms=diffie-hellman-group1-sha1 -o HostKeyAlgorithms=ssh-rsa "
      "-c aes128-cbc -m hmac-sha1 -i " + peer.key + " -p " + std::to_string(port) + " " + kSshTestUser + "@" +
      address + " cat " + peer.file + " > /dev/null";
  for (auto _ : state)
    if (RunCommand(command) != 0) state.SkipWithError("ssh failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}

// A 100 MiB paste through PutBuffer into a remote command that hashes it:
// the upload arrives whole and in order when the hashes agree.
void BM_TalvineUploadLoopback(benchmark::State& state) {
  ChannelPeer& peer = Peer();
  constexpr size_t kUpload = 100u << 20;
  std::string data(kUpload, '\0');
  // Each byte follows from its index by a fixed formula, so the file written below and the buffer
  // sent hold the same bytes.
  for (size_t i = 0; i < kUpload; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  THostConfig host;
  host.SetOption("ADDRESS",
                 std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.sshd.Port()));
  host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  host.SetOption("SSH_CIPHER", "aes128-cbc");
  host.SetOption("SSH_MAC", "hmac-sha1");
  const std::string local = peer.dir + "/upload.bin";
  // sha256sum reading standard input prints the hash, two spaces and a dash, the same line the
  // remote command prints, so the two strings compare whole.
  if (FILE* f = std::fopen(local.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::string want;
  {
    FILE* p = popen(("sha256sum < " + local).c_str(), "r");
    char line[256] = {};
    if (p && std::fgets(line, sizeof line, p)) want = line;
    if (p) pclose(p);
  }
  for (auto _ : state) {
    TSSH2Connection connection(&host, 0);
    TYesReader yes;
    connection.promptReader = &yes;
    connection.Context().knownHostsDirectory = peer.dir;
    connection.Connect();
    // head -c makes the remote command finish after exactly the uploaded length, so it ends, and
    // the loop below with it, without this side closing its input.
    connection.ExecCommand("head -c " + std::to_string(kUpload) + " | sha256sum");
    connection.PutBuffer(data.data(), static_cast<int>(data.size()), false);
    std::string got;
    std::vector<char> buffer(1 << 17);
    // Collects output until the connection leaves the connected state; a short or altered upload
    // yields a different hash and a skipped run.
    while (connection.State() == kConnected) {
      const int n = connection.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      if (n > 0) got.append(buffer.data(), static_cast<size_t>(n));
    }
    connection.Close();
    if (got != want) state.SkipWithError("the upload arrived changed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpload));
}

void BM_TalvineDownloadLoopback(benchmark::State& state) { TalvineDownload(state, "127.0.0.1", Peer().sshd.Port()); }
void BM_OpenSshDownloadLoopback(benchmark::State& state) { OpenSshDownload(state, "127.0.0.1", Peer().sshd.Port()); }
void BM_TalvineDownloadDelayed20ms(benchmark::State& state) {
  ChannelPeer& peer = Peer();
  // The first delayed benchmark sets up the delay and later calls reuse it; the label records
  // netem or the relay.
  peer.StartDelayed();
  state.SetLabel(peer.mode);
  TalvineDownload(state, peer.delayedAddress, peer.delayedPort);
}
void BM_OpenSshDownloadDelayed20ms(benchmark::State& state) {
  ChannelPeer& peer = Peer();
  peer.StartDelayed();
  state.SetLabel(peer.mode);
  OpenSshDownload(state, peer.delayedAddress, peer.delayedPort);
}

BENCHMARK(BM_TalvineDownloadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSshDownloadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TalvineUploadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TalvineDownloadDelayed20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenSshDownloadDelayed20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
