/*
 * Starts one of four outside SSH servers for the interoperability tests and tears it down again.
 * StartInteropPeer picks a subclass by name. Each constructor checks that its program is
 * installed, makes the test user and a temporary directory, writes host keys there, and launches
 * the server through Start, which waits until the port accepts. Keys granted through Authorize go
 * into the test user's own authorized_keys and are recorded in `authorized`, so the destructor can
 * stop the process, strip just those lines and then remove the directory. The asyncssh peer
 * instead reads its port from the server's first log line and keeps keys in its own file.
 */
#include "peers/interop_peers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <stdexcept>

#include "peers/ssh_peers.h"

namespace talvine::test {

namespace {

// A Python server on a loaded machine takes longer to start than the
// peers' usual wait: up to a minute before the usual check gives up.
void WaitLonger(const std::function<bool()>& ready) {
  // 600 rounds of 100 ms make the one-minute bound; it returns as soon as `ready` holds and
  // reports nothing on timeout, since AwaitStart follows each call with the same check.
  for (int i = 0; i < 600 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Require(const char* path, const char* package) {
  // X_OK needs the file to exist and be executable, so a missing package fails at construction and
  // names the package to install.
  if (access(path, X_OK) != 0)
    throw std::runtime_error(std::string(path) + " is missing (" + package + "): run scripts/install-deps.sh");
}

// The test user's own authorized_keys (dropbear and tinysshd know no other).
std::string UserKeysFile() {
  const passwd* user = getpwnam(kSshTestUser);
  // A null entry throws rather than writing keys into some other home.
  if (user == nullptr) throw std::runtime_error("no SSH test user");
  const std::string ssh = std::string(user->pw_dir) + "/.ssh";
  // mkdir failing on an existing directory is ignored; ownership is set each time so the directory
  // belongs to the test user, not to whoever runs the tests.
  mkdir(ssh.c_str(), 0700);
  if (chown(ssh.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("cannot chown " + ssh);
  const std::string file = ssh + "/authorized_keys";
  // Append mode creates the file when absent without truncating lines that other peers added.
  std::ofstream(file, std::ios::app).close();
  chmod(file.c_str(), 0600);
  if (chown(file.c_str(), user->pw_uid, user->pw_gid) != 0) throw std::runtime_error("cannot chown " + file);
  return file;
}

// Removes the lines this peer added, leaving those of others.
void RemoveLines(const std::string& file, const std::vector<std::string>& lines) {
  std::ifstream in(file);
  std::ostringstream kept;
  // A line matching any added line is dropped, so every copy of that text goes, even one another
  // peer wrote with the same text.
  for (std::string line; std::getline(in, line);) {
    bool ours = false;
    for (const std::string& l : lines) ours = ours || line == l;
    if (!ours) kept << line << "\n";
  }
  // The reader is closed before the same file is truncated and rewritten.
  in.close();
  std::ofstream(file) << kept.str();
}

class TDropbearPeer : public TInteropPeer {
 public:
  TDropbearPeer() {
    Require("/usr/sbin/dropbear", "dropbear-bin");
    EnsureTestUser();
    dir = MakeTempDir("talvine-dropbear");
    // One key file per type; either failure throws before any server is spawned.
    for (const char* type : {"ed25519", "rsa"})
      if (RunCommand("dropbearkey -t " + std::string(type) + " -f " + dir + "/host_" + type + " >/dev/null 2>&1") !=
          0)
        throw std::runtime_error("dropbearkey failed");
    port = FreePort();
    // -F keeps dropbear in the foreground and -E logs to stderr instead of syslog.
    Start({"/usr/sbin/dropbear", "-F", "-E", "-p", "127.0.0.1:" + std::to_string(port), "-r", dir + "/host_ed25519",
           "-r", dir + "/host_rsa", "-P", dir + "/pid"},
          "dropbear");
  }
};

// tinysshd speaks only modern cryptography with Ed25519 keys: no password,
// no RSA, no forwarding. It serves one connection on its standard input,
// so tcpserver listens for it.
class TTinysshPeer : public TInteropPeer {
 public:
  TTinysshPeer() {
    Require("/usr/sbin/tinysshd", "tinysshd");
    Require("/usr/bin/tcpserver", "ucspi-tcp");
    EnsureTestUser();
    // These abilities are off, so tests that need them are skipped for this peer.
    abilities.password = abilities.rsaKey = abilities.forwarding = false;
    dir = MakeTempDir("talvine-tinysshd");
    if (RunCommand("tinysshd-makekey " + dir + "/keys >/dev/null 2>&1") != 0)
      throw std::runtime_error("tinysshd-makekey failed");
    port = FreePort();
    Start({"/usr/bin/tcpserver", "-HRDl0", "127.0.0.1", std::to_string(port), "/usr/sbin/tinysshd", "-v", "-x",
           "sftp=/usr/lib/openssh/sftp-server", dir + "/keys"},
          "tinysshd");
  }
};

class TAsyncsshPeer : public TInteropPeer {
 public:
  TAsyncsshPeer() {
    if (RunCommand("/usr/bin/python3 -c 'import asyncssh' 2>/dev/null") != 0)
      throw std::runtime_error("python3-asyncssh is missing: run scripts/install-deps.sh");
    EnsureTestUser();
    dir = MakeTempDir("talvine-asyncssh");
    // The asyncssh server takes this file as its authorized keys, so Authorize is overridden to
    // append here, and RemoveTree takes it away with the directory.
    keys = dir + "/authorized_keys";
    const std::string log = dir + "/server.log";
    pid = Spawn({"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/peers/asyncssh_server.py", kSshTestUser,
                 kSshTestPassword, keys},
                log);
    // The server chooses its own port and writes it as its first log line. The check stores into
    // `port` by reference: "41234\n..." sets 41234, while a line without its newline yet, or junk
    // that atoi turns into 0, counts as not ready.
    const auto ready = [&] {
      const std::string text = ReadText(log);
      const size_t end = text.find('\n');
      if (end == std::string::npos) return false;
      port = std::atoi(text.substr(0, end).c_str());
      return port > 0;
    };
    WaitLonger(ready);
    AwaitStart(pid, dir, log, ready, "the asyncssh server");
  }
  // Lines here are not put in `authorized`, so the destructor leaves the test user's file alone
  // for this peer.
  void Authorize(const std::string& line) override { std::ofstream(keys, std::ios::app) << line << "\n"; }

 private:
  std::string keys;
};

// lsh: DSA host keys and the classic algorithms; its own key format,
// which OpenSSH's key files do not convert to without lsh's tools, so
// the tests log in with passwords only.
class TLshPeer : public TInteropPeer {
 public:
  TLshPeer() {
    Require("/usr/sbin/lshd", "lsh-server");
    EnsureTestUser();
    // Only password login is tested, so both key kinds are off; forwarding stays on.
    abilities.ed25519Key = abilities.rsaKey = false;
    dir = MakeTempDir("talvine-lsh");
    // The pipeline's status is lsh-writekey's, the last command in it.
    if (RunCommand("lsh-keygen --server -a dsa 2>/dev/null | lsh-writekey --server -o " + dir + "/host_key" +
                   " >/dev/null 2>&1") != 0)
      throw std::runtime_error("lsh-keygen failed");
    port = FreePort();
    Start({"/usr/sbin/lshd", "--no-daemonic", "--no-syslog", "-p", std::to_string(port), "--interface=127.0.0.1",
           "-h", dir + "/host_key", "--subsystems=sftp=/usr/lib/lsh-server/sftp-server"},
          "lshd");
  }
};

}  // namespace

// The process goes first, then only the lines this peer added, then the directory.
TInteropPeer::~TInteropPeer() {
  Stop(pid);
  if (!authorized.empty()) RemoveLines(UserKeysFile(), authorized);
  RemoveTree(dir);
}

std::string TInteropPeer::Log() const { return ReadText(dir + "/server.log"); }

void TInteropPeer::Authorize(const std::string& publicKeyLine) {
  std::ofstream(UserKeysFile(), std::ios::app) << publicKeyLine << "\n";
  // Remembering the exact line lets the destructor take it back out.
  authorized.push_back(publicKeyLine);
}

void TInteropPeer::Start(const std::vector<std::string>& argv, const char* what) {
  pid = Spawn(argv, dir + "/server.log");
  // Both waits test the same port: WaitLonger gives a slow start up to a minute, then AwaitStart
  // gets the pid, directory and log along with the check.
  WaitLonger([this] { return PortAccepts(port); });
  AwaitStart(pid, dir, dir + "/server.log", [this] { return PortAccepts(port); }, what);
}

std::unique_ptr<TInteropPeer> StartInteropPeer(const std::string& name) {
  if (name == "dropbear") return std::make_unique<TDropbearPeer>();
  if (name == "tinysshd") return std::make_unique<TTinysshPeer>();
  if (name == "asyncssh") return std::make_unique<TAsyncsshPeer>();
  if (name == "lsh") return std::make_unique<TLshPeer>();
  // Any other name throws.
  throw std::runtime_error("no interoperability peer " + name);
}

}  // namespace talvine::test
