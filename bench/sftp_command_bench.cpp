// "talvine -scp -sftp" beside OpenSSH's "sftp -b" (the same sftp-server),
// both with aes128-cbc and hmac-sha1 against the local sshd: a 256 MiB file
// down and up over the loopback and through a relay that adds 10 ms each
// way (20 ms round trip), where only requests kept in flight keep the link
// full; a tree of 2,000 small files down and up ("get -r", "put -r").
// Bytes per second are the figures to compare. Once, as a check
// rather than a figure, a sparse file just over 4 GiB goes down and back up
// and is compared by hash.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "delay_relay.h"
#include "ssh_peers.h"
#include "copy_bench_support.h"

using namespace talvine::test;

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kTreeFiles = 2000;
const std::vector<std::string> kAlgorithms = {"Ciphers=aes128-cbc", "MACs=hmac-sha1"};

struct TSftpBench {
  TSftpBench() : peer(kAlgorithms), relay(peer.Port(), std::chrono::milliseconds(10)) {
    home = MakeTempDir("talvine-bench-sftp-home");
    local = MakeTempDir("talvine-bench-sftp-local");
    remote = MakeTempDir("talvine-bench-sftp-remote");
    AuthorizeNewKey(peer, home);
    std::ofstream known(home + "/known_hosts2");
    for (int port : {peer.Port(), relay.port}) {
      for (const char* type : {"rsa", "dsa"}) {
        const std::string key = peer.HostKeyPublic(type);
        known << "[127.0.0.1]:" << port << " " << key.substr(0, key.find_last_of(' ')) << "\n";
      }
    }
    std::ofstream(home + "/Talvine.ini") << "SSH_CIPHER = aes128-cbc\n";
    RunCommand("head -c " + std::to_string(kFileSize) + " /dev/urandom > " + local + "/big.bin");
    RunCommand("mkdir " + local + "/tree && cd " + local + "/tree && head -c " + std::to_string(kTreeFiles * 2000) +
               " /dev/urandom | split -a 4 -b 2000 - f");
    RunCommand("cp -r " + local + "/tree " + remote + "/tree");
    RunCommand("cp " + local + "/big.bin " + remote + "/big.bin && mkdir " + remote + "/up && chown -R " +
               kSshTestUser + " " + remote);
  }
  ~TSftpBench() {
    RemoveTree(home);
    RemoveTree(local);
    RemoveTree(remote);
  }
  int Port(bool delayed) const { return delayed ? relay.port : peer.Port(); }
  std::string Talvine(bool delayed, const std::string& args) const {
    return "cd " + local + " && TALVINE_HOME=" + home + " " TALVINE_BINARY_DIR "/src/app/talvine -scp -sftp -2 -P " +
           std::to_string(Port(delayed)) + " -pw " + kSshTestPassword + " " + args + " >/dev/null 2>&1";
  }
  // One command of OpenSSH's sftp in batch mode.
  std::string OpenSsh(bool delayed, const std::string& command) const {
    std::ofstream(home + "/batch") << command << "\n";
    return "sftp -q -b " + home + "/batch -c aes128-cbc -o MACs=hmac-sha1 -o StrictHostKeyChecking=no " +
           "-o UserKnownHostsFile=/dev/null -o KexAlgorithms=+diffie-hellman-group1-sha1 " +
           "-o HostKeyAlgorithms=+ssh-rsa -i " + home + "/id -P " + std::to_string(Port(delayed)) + " " +
           kSshTestUser + "@127.0.0.1 >/dev/null 2>&1";
  }
  std::string Remote(const std::string& path) const { return std::string(kSshTestUser) + "@127.0.0.1:" + path; }

  TSshdPeer peer;
  DelayRelay relay;
  std::string home, local, remote;
};

TSftpBench& Setup() {
  static TSftpBench setup;
  return setup;
}

// range(0): 1 through the 20 ms relay, 0 over the loopback.
void BM_Download_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.Talvine(state.range(0), s.Remote(s.remote + "/big.bin") + " down.bin"), kFileSize);
}
void BM_Download_OpenSshSftp(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.OpenSsh(state.range(0), "get " + s.remote + "/big.bin " + s.local + "/down.bin"), kFileSize);
}
void BM_Upload_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.Talvine(state.range(0), "big.bin " + s.Remote(s.remote + "/up")), kFileSize);
}
void BM_Upload_OpenSshSftp(benchmark::State& state) {
  auto& s = Setup();
  RunTimedCommand(state, s.OpenSsh(state.range(0), "put " + s.local + "/big.bin " + s.remote + "/up/big.bin"), kFileSize);
}

// Trees down to a new local name and up to a new remote one, afresh each run.
void BM_TreeDown_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.local + "/treedown");
  RunTimedCommand(state, s.Talvine(false, "-r " + s.Remote(s.remote + "/tree") + " treedown"), kTreeFiles * 2000);
}
void BM_TreeDown_OpenSshSftp(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.local + "/treedown");
  RunTimedCommand(state, s.OpenSsh(false, "get -r " + s.remote + "/tree " + s.local + "/treedown"), kTreeFiles * 2000);
}
void BM_TreeUp_Talvine(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.remote + "/up/tree");
  RunTimedCommand(state, s.Talvine(false, "-r tree " + s.Remote(s.remote + "/up/tree")), kTreeFiles * 2000);
}
void BM_TreeUp_OpenSshSftp(benchmark::State& state) {
  auto& s = Setup();
  RunCommand("rm -rf " + s.remote + "/up/tree");
  RunTimedCommand(state, s.OpenSsh(false, "put -r " + s.local + "/tree " + s.remote + "/up/tree"), kTreeFiles * 2000);
}

// A file beyond 4 GiB goes down and back up whole: offsets are 64-bit.
void BM_SparseBeyond4GiBRoundTrip_Talvine(benchmark::State& state) {
  auto& s = Setup();
  const std::string sparse = s.remote + "/sparse.bin";
  RunCommand("truncate -s 4200M " + sparse + " && printf end >> " + sparse + " && chown " + kSshTestUser + " " +
             sparse);
  const std::string back = s.remote + "/up/sparse.bin";
  const std::string command = s.Talvine(false, s.Remote(sparse) + " sparse.bin") + " && " +
                              s.Talvine(false, "sparse.bin " + s.Remote(s.remote + "/up"));
  RunTimedCommand(state, command, 2 * ((4200ull << 20) + 3));
  const std::string here = s.local + "/sparse.bin";
  if (RunCommand("[ \"$(sha256sum < " + sparse + ")\" = \"$(sha256sum < " + here + ")\" ] && [ \"$(sha256sum < " +
                 sparse + ")\" = \"$(sha256sum < " + back + ")\" ]") != 0)
    state.SkipWithError("the file beyond 4 GiB differs after the round trip");
  else
    state.SetLabel("sha256 equal down and up");
  unlink(here.c_str());
  unlink(back.c_str());
  unlink(sparse.c_str());
}

}  // namespace

BENCHMARK(BM_Download_Talvine)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_OpenSshSftp)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_Talvine)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_OpenSshSftp)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeDown_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeDown_OpenSshSftp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeUp_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeUp_OpenSshSftp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseBeyond4GiBRoundTrip_Talvine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
