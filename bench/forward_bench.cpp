// A TCP port forward beside OpenSSH's "ssh -N -L" through the same stock
// sshd with the same cipher and MAC: one stream of 256 MiB from a target
// on the host side, and the time to the first byte of a new client (a
// login of its own for Talvine, a channel on the open connection for ssh).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/global_config.h"
#include "forward/forward_thread_array.h"
#include "foundation/catalogue.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

constexpr size_t kStream = 256u << 20;
const char kCipher[] = "aes128-ctr";
const char kMac[] = "hmac-sha2-256";

pid_t Background(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void WaitForListener(int port) {
  for (int i = 0; i < 200 && !PortAccepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Both forwards, the sshd and the target, for the whole run.
struct ForwardPeers {
  ForwardPeers() : dir(MakeTempDir("talvine-forward-bench")) {
    LoadCatalogue("TAEng.lng");
    chmod(dir.c_str(), 0755);  // sshd reads the keys as the test user
    key = dir + "/client_ed25519";
    RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null 2>&1");
    RunCommand("cp " + key + ".pub " + dir + "/authorized_keys && chmod 644 " + dir + "/authorized_keys");
    sshd = std::make_unique<TSshdPeer>(
        std::vector<std::string>{std::string("Ciphers=") + kCipher, std::string("MACs=") + kMac, "StrictModes=no",
                                 "AuthorizedKeysFile=" + dir + "/authorized_keys"},
        TSshdSetup::kStock);
    // The stream's source: every client gets 256 MiB and the end.
    streamPort = FreePort();
    target = Background("socat TCP-LISTEN:" + std::to_string(streamPort) +
                        ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'head -c " + std::to_string(kStream) + " /dev/zero'");
    // A greeting for the first byte of a new client.
    greetPort = FreePort();
    greeter = Background("socat TCP-LISTEN:" + std::to_string(greetPort) +
                         ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'echo hello'");
    WaitForListener(streamPort);
    WaitForListener(greetPort);

    // Talvine's forward, from its home where the host key is known.
    std::filesystem::current_path(dir);
    std::ofstream(dir + "/known_hosts2") << "[127.0.0.1]:" << sshd->Port() << " " << sshd->HostKeyPublic("ed25519");
    talvinePort = FreePort();
    talvineGreetPort = FreePort();
    auto section = [&](const char* name, int local, int remote) {
      return std::string("DEFINE_PORT_FORWARDING ") + name + " {\nADDRESS = ssh2:127.0.0.1:" +
             std::to_string(sshd->Port()) + "\nUSER = " + kSshTestUser + "\nSSH_AUTH = pwd:" + kSshTestPassword +
             "\nSSH_CIPHER = " + kCipher + "\nSSH_MAC = " + kMac + "\nFORWARD_PORT = " + std::to_string(local) +
             "\nFORWARD_ADDRESS = 127.0.0.1:" + std::to_string(remote) + "\n}\n";
    };
    LoadConfigText(section("stream", talvinePort, streamPort) + section("greet", talvineGreetPort, greetPort),
                   "bench.ini");
    forwards.StartAll(0);

    openSshPort = FreePort();
    openSshGreetPort = FreePort();
    openSsh = Background("ssh -q -N -F none -o BatchMode=yes -o StrictHostKeyChecking=no "
                         "-o UserKnownHostsFile=/dev/null -o ExitOnForwardFailure=yes -c " +
                         std::string(kCipher) + " -m " + kMac + " -i " + key + " -p " +
                         std::to_string(sshd->Port()) + " -L 127.0.0.1:" + std::to_string(openSshPort) +
                         ":127.0.0.1:" + std::to_string(streamPort) + " -L 127.0.0.1:" +
                         std::to_string(openSshGreetPort) + ":127.0.0.1:" + std::to_string(greetPort) + " " +
                         kSshTestUser + "@127.0.0.1");
    WaitForListener(openSshPort);
    WaitForListener(openSshGreetPort);
  }
  ~ForwardPeers() {
    for (pid_t pid : {openSsh, target, greeter}) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    RemoveTree(dir);
  }
  std::string dir, key;
  std::unique_ptr<TSshdPeer> sshd;
  CForwardThreadArray forwards;
  int streamPort = 0, greetPort = 0, talvinePort = 0, talvineGreetPort = 0, openSshPort = 0, openSshGreetPort = 0;
  pid_t target = -1, greeter = -1, openSsh = -1;
};

ForwardPeers& Peers() {
  static ForwardPeers peers;  // its processes end with the run
  return peers;
}

void Stream(benchmark::State& state, int port) {
  std::vector<char> buffer(1 << 17);
  for (auto _ : state) {
    const int s = Connect(port);
    size_t received = 0;
    ssize_t n;
    while (s >= 0 && (n = read(s, buffer.data(), buffer.size())) > 0) received += static_cast<size_t>(n);
    if (s >= 0) close(s);
    if (received != kStream) state.SkipWithError("the stream arrived short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStream));
}

void FirstByte(benchmark::State& state, int port) {
  char byte;
  for (auto _ : state) {
    const int s = Connect(port);
    if (s < 0 || read(s, &byte, 1) != 1) state.SkipWithError("no first byte");
    if (s >= 0) close(s);
  }
}

void BM_TalvineForwardStream256MiB(benchmark::State& state) { Stream(state, Peers().talvinePort); }
void BM_OpenSshForwardStream256MiB(benchmark::State& state) { Stream(state, Peers().openSshPort); }
void BM_TalvineForwardFirstByte(benchmark::State& state) { FirstByte(state, Peers().talvineGreetPort); }
void BM_OpenSshForwardFirstByte(benchmark::State& state) { FirstByte(state, Peers().openSshGreetPort); }

BENCHMARK(BM_TalvineForwardStream256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSshForwardStream256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TalvineForwardFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_OpenSshForwardFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
