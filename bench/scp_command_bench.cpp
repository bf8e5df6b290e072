// "talvine -scp" beside OpenSSH's "scp -O" (the same remote scp program),
// both with aes128-cbc and hmac-sha1 against the local sshd: a 256 MiB file
// down and up, over the loopback and through a relay that adds 20 ms of
// round trip; a tree of 2,000 small files down and up; and (once, as a check
// rather than a figure) a 4.5 GiB sparse file down, compared by hash. Bytes
// per second, or the time per tree, are the figures to compare. The server
// offers only the classic key exchange, so both clients log in alike.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "delay_relay.h"
#include "ssh_peers.h"
#include "copy_bench_support.h"

using namespace talvine::test;

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kTreeFiles = 2000;
const std::vector<std::string> kAlgorithms = {"Ciphers=aes128-cbc", "MACs=hmac-sha1"};

// One sshd, a remote directory of the test user, a local directory, a key
// for OpenSSH's client and a program home that knows the host key.
struct TBenchSetup {
  TBenchSetup() : peer(kAlgorithms), relay(peer.Port(), std::chrono::milliseconds(10)) {
    home = MakeTempDir("talvine-bench-scp-home");
    local = MakeTempDir("talvine-bench-scp-local");
    remote = MakeTempDir("talvine-bench-scp-remote");
    AuthorizeNewKey(peer, home);
    std::ofstream known(home + "/known_hosts2");
    for (const char* type : {"rsa", "dsa"}) {
      const std::string key = peer.HostKeyPublic(type);
      for (int port : {peer.Port(), relay.port})
        known << "[127.0.0.1]:" << port << " " << key.substr(0, key.find_last_of(' ')) << "\n";
    }
    std::ofstream(home + "/Talvine.ini") << "SSH_CIPHER = aes128-cbc\n";
    RunCommand("head -c " + std::to_string(kFileSize) + " /dev/urandom > " + remote + "/big.bin");
    RunCommand("mkdir " + remote + "/tree && cd " + remote + "/tree && head -c " + std::to_string(kTreeFiles * 2000) +
               " /dev/urandom | split -a 4 -b 2000 - f");
    RunCommand("chown -R " + std::string(kSshTestUser) + " " + remote);
    RunCommand("cp -r " + remote + "/tree " + local + "/ltree");
  }
  ~TBenchSetup() {
    RemoveTree(home);
    RemoveTree(local);
    RemoveTree(remote);
  }
  // `delayed`: through the relay.
  std::string Talvine(const std::string& args, bool delayed = false) const {
    return "cd " + local + " && TALVINE_HOME=" + home + " " TALVINE_BINARY_DIR "/src/app/talvine -scp -2 -P " +
           std::to_string(delayed ? relay.port : peer.Port()) + " -pw " + kSshTestPassword + " " + args +
           " >/dev/null 2>&1";
  }
  std::string OpenSsh(const std::string& args, bool delayed = false) const {
    return "cd " + local + " && scp -O -q -c aes128-cbc -o MACs=hmac-sha1 -o StrictHostKeyChecking=no " +
           "-o UserKnownHostsFile=/dev/null -o BatchMode=yes -o KexAlgorithms=+diffie-hellman-group1-sha1 " +
           "-o HostKeyAlgorithms=+ssh-rsa -i " + home + "/id -P " + std::to_string(delayed ? relay.port : peer.Port()) +
           " " + args + " >/dev/null 2>&1";
  }
  std::string Remote(const std::string& path) const { return std::string(kSshTestUser) + "@127.0.0.1:" + path; }

  TSshdPeer peer;
  DelayRelay relay;
  std::string home, local, remote;
};

TBenchSetup& Setup() {
  static TBenchSetup setup;
  return setup;
}

// state.range(0): 1 through the relay (20 ms of round trip), 0 direct.
void BM_Download_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.Talvine(s.Remote(s.remote + "/big.bin") + " .", state.range(0) != 0), kFileSize);
}
void BM_Download_OpenSshScp(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.OpenSsh(s.Remote(s.remote + "/big.bin") + " .", state.range(0) != 0), kFileSize);
}
void BM_Upload_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("mkdir -p " + s.remote + "/up && chown " + kSshTestUser + " " + s.remote + "/up");
  RunTimedCommand(state, s.Talvine("big.bin " + s.Remote(s.remote + "/up"), state.range(0) != 0), kFileSize);
}
void BM_Upload_OpenSshScp(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("mkdir -p " + s.remote + "/up && chown " + kSshTestUser + " " + s.remote + "/up");
  RunTimedCommand(state, s.OpenSsh("big.bin " + s.Remote(s.remote + "/up"), state.range(0) != 0), kFileSize);
}
void BM_Tree_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.Talvine("-r " + s.Remote(s.remote + "/tree") + " ."), kTreeFiles * 2000);
}
void BM_Tree_OpenSshScp(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.OpenSsh("-r " + s.Remote(s.remote + "/tree") + " ."), kTreeFiles * 2000);
}

// Up to a new name, made afresh for each run.
void BM_TreeUp_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.remote + "/treeup");
  RunTimedCommand(state, s.Talvine("-r ltree " + s.Remote(s.remote + "/treeup")), kTreeFiles * 2000);
}
void BM_TreeUp_OpenSshScp(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.remote + "/treeup");
  RunTimedCommand(state, s.OpenSsh("-r ltree " + s.Remote(s.remote + "/treeup")), kTreeFiles * 2000);
}

// A file beyond 4 GiB comes down whole: sizes are 64-bit all the way.
void BM_SparseBeyond4GiB_Talvine(benchmark::State& state) {
  auto& s = Setup();
  const std::string sparse = s.remote + "/sparse.bin";
  RunCommand("truncate -s 4608M " + sparse + " && printf end >> " + sparse + " && chown " + kSshTestUser + " " +
             sparse);
  RunTimedCommand(state, s.Talvine(s.Remote(sparse) + " ."), (4608ull << 20) + 3);
  const std::string here = s.local + "/sparse.bin";
  if (RunCommand("[ \"$(sha256sum < " + sparse + ")\" = \"$(sha256sum < " + here + ")\" ]") != 0)
    state.SkipWithError("the 4.5 GiB file differs after the copy");
  else
    state.SetLabel("sha256 equal");
  unlink((s.local + "/sparse.bin").c_str());
  unlink(sparse.c_str());
}

}  // namespace

// Each pair side by side, so that both see the same load of the machine.
BENCHMARK(BM_Download_Talvine)->ArgName("delayed")->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_OpenSshScp)->ArgName("delayed")->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Talvine)->ArgName("delayed")->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_OpenSshScp)->ArgName("delayed")->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Talvine)->ArgName("delayed")->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_OpenSshScp)->ArgName("delayed")->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Talvine)->ArgName("delayed")->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_OpenSshScp)->ArgName("delayed")->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree_OpenSshScp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeUp_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeUp_OpenSshScp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseBeyond4GiB_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
