// Bulk download from a stock sshd: a command's output of 64 MiB through the
// session channel, Talvine beside OpenSSH's ssh with the same cipher and
// MAC forced on the server's side. Bytes per second is the figure to compare.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "foundation/catalogue.h"
#include "ssh/ssh2_connection.h"
#include "ssh_download_loop.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

constexpr size_t kDownload = 64u << 20;

struct DownloadPeer {
  explicit DownloadPeer(const std::vector<std::string>& algorithms) : dir(MakeTempDir("talvine-download")) {
    LoadCatalogue("TAEng.lng");
    chmod(dir.c_str(), 0755);  // sshd reads the keys as the test user
    key = dir + "/client_ed25519";
    RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null 2>&1");
    RunCommand("cp " + key + ".pub " + dir + "/authorized_keys && chmod 644 " + dir + "/authorized_keys");
    file = dir + "/download.bin";
    RunCommand("head -c " + std::to_string(kDownload) + " /dev/urandom > " + file);
    chmod(file.c_str(), 0644);
    std::vector<std::string> options = algorithms;
    // For OpenSSH's client only: its key file lives under /tmp.
    options.push_back("StrictModes=no");
    options.push_back("AuthorizedKeysFile=" + dir + "/authorized_keys");
    sshd = std::make_unique<TSshdPeer>(options, TSshdSetup::kStock);
    // Talvine knows the host already: no question in the way. Its Ed25519
    // key, the one both clients agree on by themselves.
    std::ofstream(dir + "/known_hosts2") << "[127.0.0.1]:" << sshd->Port() << " " << sshd->HostKeyPublic("ed25519");
  }
  ~DownloadPeer() { RemoveTree(dir); }
  std::string dir;
  std::unique_ptr<TSshdPeer> sshd;
  std::string key, file;
};

DownloadPeer& Peer(const std::string& cipher, const std::string& mac) {
  static std::map<std::string, std::unique_ptr<DownloadPeer>> peers;  // stopped and removed at exit
  std::unique_ptr<DownloadPeer>& peer = peers[cipher + mac];
  if (!peer) {
    std::vector<std::string> options = {"Ciphers=" + cipher};
    if (!mac.empty()) options.push_back("MACs=" + mac);
    peer = std::make_unique<DownloadPeer>(options);
  }
  return *peer;
}

void TalvineDownload(benchmark::State& state, const std::string& cipher, const std::string& mac) {
  DownloadPeer& peer = Peer(cipher, mac);
  THostConfig host;
  host.SetOption("ADDRESS",
                 std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.sshd->Port()));
  host.SetOption("SSH_AUTH", std::string("pwd:") + kSshTestPassword);
  host.SetOption("SSH_CIPHER", cipher);
  DownloadThroughExec(state, host, peer.dir, peer.file, kDownload);
}

void OpenSshDownload(benchmark::State& state, const std::string& cipher, const std::string& mac) {
  DownloadPeer& peer = Peer(cipher, mac);
  const std::string command = "ssh -q -F none -o BatchMode=yes -o StrictHostKeyChecking=no "
                              "-o UserKnownHostsFile=/dev/null -c " + cipher + (mac.empty() ? "" : " -m " + mac) + " -i " + peer.key + " -p " +
                              std::to_string(peer.sshd->Port()) + " " + kSshTestUser + "@127.0.0.1 cat " +
                              peer.file + " > /dev/null";
  for (auto _ : state)
    if (RunCommand(command) != 0) state.SkipWithError("ssh failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}

void BM_TalvineDownloadAes128CtrSha256(benchmark::State& state) {
  TalvineDownload(state, "aes128-ctr", "hmac-sha2-256");
}
void BM_OpenSshDownloadAes128CtrSha256(benchmark::State& state) {
  OpenSshDownload(state, "aes128-ctr", "hmac-sha2-256");
}
void BM_TalvineDownloadChacha20Poly1305(benchmark::State& state) {
  TalvineDownload(state, "chacha20-poly1305@openssh.com", "");
}
void BM_OpenSshDownloadChacha20Poly1305(benchmark::State& state) {
  OpenSshDownload(state, "chacha20-poly1305@openssh.com", "");
}
BENCHMARK(BM_TalvineDownloadAes128CtrSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenSshDownloadAes128CtrSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TalvineDownloadChacha20Poly1305)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpenSshDownloadChacha20Poly1305)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
