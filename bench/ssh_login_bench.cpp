// Login time against the local sshd: connect, diffie-hellman-group1-sha1,
// DSA key authentication. Talvine beside OpenSSH's ssh client with the same
// algorithms (which also opens a session and runs "true", so its figure is
// an upper bound of its login alone).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "yes_reader.h"
#include "config/host_config.h"
#include "foundation/catalogue.h"
#include "ssh/ssh_connection.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

constexpr char kAlgorithms[] =
    "-o KexAlgorithms=diffie-hellman-group1-sha1 -o Ciphers=aes128-cbc -o MACs=hmac-sha1 "
    "-o HostKeyAlgorithms=ssh-rsa -o PubkeyAcceptedAlgorithms=ssh-dss";

struct LoginPeer {
  LoginPeer() : sshd({"HostKeyAlgorithms=ssh-rsa"}) {
    LoadCatalogue("TAEng.lng");
    key = sshd.Dir() + "/client_dsa";
    RunCommand("ssh-keygen -q -m PEM -t dsa -N '' -f " + key + " >/dev/null 2>&1");
    std::ifstream pub(key + ".pub");
    std::string line;
    std::getline(pub, line);
    sshd.Authorize(line);
    // Both clients know the host already: no question in the way.
    std::ofstream(sshd.Dir() + "/known_hosts2") << "[127.0.0.1]:" << sshd.Port() << " " << sshd.HostKeyPublic("rsa");
    std::ofstream(sshd.Dir() + "/known_hosts") << "[127.0.0.1]:" << sshd.Port() << " " << sshd.HostKeyPublic("rsa");
  }
  TSshdPeer sshd;
  std::string key;
};

LoginPeer& Peer() {
  static LoginPeer peer;  // stopped and removed at exit
  return peer;
}

void BM_TalvineLoginDsaKey(benchmark::State& state) {
  LoginPeer& peer = Peer();
  THostConfig host;
  host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.sshd.Port()));
  host.SetOption("SSH_AUTH", "dsa:" + peer.key);
  host.SetOption("SSH_CIPHER", "aes128-cbc");
  for (auto _ : state) {
    TSSHConnection connection(&host, 0, 2, 1);
    TYesReader yes;
    connection.promptReader = &yes;
    connection.Context().knownHostsDirectory = peer.sshd.Dir();
    connection.Connect();
    connection.LoginSsh2();
    connection.Close();
  }
}
BENCHMARK(BM_TalvineLoginDsaKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpenSshLoginDsaKey(benchmark::State& state) {
  LoginPeer& peer = Peer();
  const std::string command = std::string("ssh -q -F none -o BatchMode=yes ") + kAlgorithms +
                              " -o UserKnownHostsFile=" + peer.sshd.Dir() + "/known_hosts -i " + peer.key +
                              " -p " + std::to_string(peer.sshd.Port()) + " " + kSshTestUser + "@127.0.0.1 true";
  for (auto _ : state)
    if (RunCommand(command) != 0) state.SkipWithError("ssh failed");
}
BENCHMARK(BM_OpenSshLoginDsaKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
