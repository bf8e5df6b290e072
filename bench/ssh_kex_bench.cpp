// The key exchanges' cost. A login (Ed25519 key) to the stock sshd limited
// to one key exchange, by Talvine and by OpenSSH's ssh with the same
// algorithms (ssh also opens a session and runs "true", so its figure is an
// upper bound of its login alone); the methods differ only in the exchange,
// so the differences between the rows are the exchanges' own. The
// counter client_cpu_ms is the client's own processor time per login
// (Talvine's process, or the ssh processes), which the server's share and
// a busy machine do not blur as they blur the wall-clock time. Beside them
// the client's share of each post-quantum KEM alone (key pair and
// decapsulation), ML-KEM-768's too, which no server here speaks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "yes_reader.h"
#include "config/host_config.h"
#include "crypto/random.h"
#include "foundation/catalogue.h"
#include "ssh/mlkem768.h"
#include "ssh/sntrup761.h"
#include "ssh/ssh_connection.h"
#include "ssh_peers.h"

using namespace talvine;
using namespace talvine::test;

namespace {

const char* const kMethods[] = {"curve25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com",
                                "diffie-hellman-group-exchange-sha256", "diffie-hellman-group18-sha512",
                                "diffie-hellman-group14-sha256"};

struct KexPeer {
  explicit KexPeer(const std::string& method)
      : sshd({"KexAlgorithms=" + method, "HostKeyAlgorithms=ssh-ed25519", "Ciphers=aes128-ctr",
              "MACs=hmac-sha2-256-etm@openssh.com"},
             TSshdSetup::kStock) {
    LoadCatalogue("TAEng.lng");
    key = sshd.Dir() + "/client_ed25519";
    RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null 2>&1");
    std::ifstream pub(key + ".pub");
    std::string line;
    std::getline(pub, line);
    sshd.Authorize(line);
    // Both clients know the host already: no question in the way.
    const std::string hostLine = "[127.0.0.1]:" + std::to_string(sshd.Port()) + " " + sshd.HostKeyPublic("ed25519");
    std::ofstream(sshd.Dir() + "/known_hosts2") << hostLine;
    std::ofstream(sshd.Dir() + "/known_hosts") << hostLine;
  }
  TSshdPeer sshd;
  std::string key;
};

double CpuMilliseconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void SetClientCpu(benchmark::State& state, int who, double before) {
  state.counters["client_cpu_ms"] =
      benchmark::Counter((CpuMilliseconds(who) - before) / static_cast<double>(state.iterations()));
}

KexPeer& Peer(const std::string& method) {
  static std::map<std::string, std::unique_ptr<KexPeer>> peers;  // stopped and removed at exit
  auto& peer = peers[method];
  if (!peer) peer = std::make_unique<KexPeer>(method);
  return *peer;
}

void BM_TalvineLogin(benchmark::State& state) {
  const std::string method = kMethods[state.range(0)];
  state.SetLabel(method);
  KexPeer& peer = Peer(method);
  THostConfig host;
  host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer.sshd.Port()));
  host.SetOption("SSH_AUTH", "ed25519:" + peer.key);
  const double before = CpuMilliseconds(RUSAGE_SELF);
  for (auto _ : state) {
    TSSHConnection connection(&host, 0, 2, 1);
    TYesReader yes;
    connection.promptReader = &yes;
    connection.Context().knownHostsDirectory = peer.sshd.Dir();
    connection.Connect();
    connection.LoginSsh2();
    connection.Close();
  }
  SetClientCpu(state, RUSAGE_SELF, before);
}
BENCHMARK(BM_TalvineLogin)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_OpenSshLogin(benchmark::State& state) {
  const std::string method = kMethods[state.range(0)];
  state.SetLabel(method);
  KexPeer& peer = Peer(method);
  const std::string command = "ssh -q -F none -o BatchMode=yes -o KexAlgorithms=" + method +
                              " -o HostKeyAlgorithms=ssh-ed25519 -o Ciphers=aes128-ctr"
                              " -o MACs=hmac-sha2-256-etm@openssh.com -o UserKnownHostsFile=" +
                              peer.sshd.Dir() + "/known_hosts -i " + peer.key + " -p " +
                              std::to_string(peer.sshd.Port()) + " " + kSshTestUser + "@127.0.0.1 true";
  const double before = CpuMilliseconds(RUSAGE_CHILDREN);
  for (auto _ : state)
    if (RunCommand(command) != 0) state.SkipWithError("ssh failed");
  SetClientCpu(state, RUSAGE_CHILDREN, before);
}
BENCHMARK(BM_OpenSshLogin)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void KemRandomBytes(uint8_t* out, size_t length) { RandomBytes(out, length); }

// The client's part of sntrup761: a key pair, and the decapsulation of a
// ciphertext made for it.
void BM_Sntrup761ClientSide(benchmark::State& state) {
  std::vector<uint8_t> pk(kSntrup761PublicKeyBytes), sk(kSntrup761SecretKeyBytes), ct(kSntrup761CiphertextBytes);
  uint8_t key[32];
  Sntrup761KeyPair(pk.data(), sk.data(), KemRandomBytes);
  Sntrup761Encapsulate(ct.data(), key, pk.data(), KemRandomBytes);
  for (auto _ : state) {
    Sntrup761KeyPair(pk.data(), sk.data(), KemRandomBytes);
    Sntrup761Decapsulate(key, ct.data(), sk.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Sntrup761ClientSide)->Unit(benchmark::kMillisecond);

void BM_Mlkem768ClientSide(benchmark::State& state) {
  std::vector<uint8_t> pk(kMlkem768PublicKeyBytes), sk(kMlkem768SecretKeyBytes), ct(kMlkem768CiphertextBytes);
  uint8_t seeds[96], key[32];
  RandomBytes(seeds, sizeof seeds);
  Mlkem768KeyPair(pk.data(), sk.data(), seeds, seeds + 32);
  Mlkem768Encapsulate(ct.data(), key, pk.data(), seeds + 64);
  for (auto _ : state) {
    RandomBytes(seeds, 64);
    Mlkem768KeyPair(pk.data(), sk.data(), seeds, seeds + 32);
    Mlkem768Decapsulate(key, ct.data(), sk.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Mlkem768ClientSide)->Unit(benchmark::kMillisecond);

}  // namespace
