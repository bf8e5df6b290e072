/*
 * Runs the Python SSH1 test server as a child process for the tests and gives access to its files.
 * The default constructor only checks for Python with the cryptography module and prepares a
 * temporary directory with an empty authorized_keys. Start launches the server with paths into
 * that directory and waits until it prints its port; the options constructor does both. Host key,
 * known_hosts line, user keys and log are all files in that directory, so they outlast Stop and a
 * later Start.
 */
#include "ssh1_peer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ssh_peers.h"

namespace talvine::test {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kServerDir[] = TALVINE_SOURCE_DIR "/tests/peers/ssh1_server";

// Wraps text in single quotes for sh, turning each ' into '\'' so it ends the quote, adds an
// escaped quote and reopens: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// With no newline, npos keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TSsh1Peer::TSsh1Peer() {
  if (access(kPython, X_OK) != 0 ||
      RunCommand(std::string(kPython) + " -c 'import cryptography' 2>/dev/null") != 0)
    throw std::runtime_error("python3-cryptography is missing: run scripts/install-deps.sh");
  dir = MakeTempDir("talvine-ssh1");
  // An empty authorized_keys exists from the start, before anything is authorized.
  std::ofstream(dir + "/authorized_keys").close();
}

TSsh1Peer::TSsh1Peer(const TSsh1PeerOptions& options) : TSsh1Peer() {
  try {
    Start(options);
  } catch (...) {
    RemoveTree(dir);
    throw;
  }
}

TSsh1Peer::~TSsh1Peer() {
  Stop();
  RemoveTree(dir);
}

void TSsh1Peer::Start(const TSsh1PeerOptions& options) {
  Stop();
  // Port 0 leaves the choice to the server, read back below from its LISTENING line.
  std::vector<std::string> argv = {kPython, std::string(kServerDir) + "/ssh1_server.py", "--port", "0",
                                   "--user", kSshTestUser, "--password", kSshTestPassword,
                                   "--authorized-keys", dir + "/authorized_keys",
                                   "--host-key", dir + "/host_key.pem",
                                   "--known-hosts-line", dir + "/known_hosts_line",
                                   "--log", dir + "/server.log"};
  if (!options.ciphers.empty()) argv.insert(argv.end(), {"--ciphers", options.ciphers});
  if (!options.misbehave.empty()) argv.insert(argv.end(), {"--misbehave", options.misbehave});
  // extraArgs go last, after the switches this peer sets.
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  // The server's stdout says when it listens; its log goes to server.log.
  const std::string out = dir + "/server.out";
  pid = Spawn(argv, out);
  port = 0;
  bool ended = false;
  const bool up = WaitFor([&] {
    // A server that refused its options is done waiting for.
    if (waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
    if (ended) return true;
    const std::string line = FirstLine(ReadText(out));
    if (line.rfind("LISTENING ", 0) != 0) return false;
    // The number follows the 10 characters of "LISTENING ": "LISTENING 40123" gives 40123.
    port = std::atoi(line.c_str() + 10);
    return port > 0;
  });
  if (ended) pid = -1;
  if (!up || ended) {
    // Stdout and log are read before Stop, so the error carries what the server said.
    const std::string why = ReadText(out) + ReadText(dir + "/server.log");
    Stop();
    throw std::runtime_error("the SSH1 test server did not start: " + why);
  }
}

void TSsh1Peer::Stop() {
  test::Stop(pid);
  pid = -1;
}

std::string TSsh1Peer::KnownHostsLine(const std::string& host) const {
  const std::string line = FirstLine(ReadText(dir + "/known_hosts_line"));
  return host.empty() ? line : host + line.substr(line.find(' '));
}

std::string TSsh1Peer::WriteKnownHosts(const std::string& name, const std::string& host) const {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << KnownHostsLine(host) << "\n";
  return path;
}

std::string TSsh1Peer::Log() const { return ReadText(dir + "/server.log"); }

bool TSsh1Peer::WaitForLog(const std::string& text) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; });
}

void TSsh1Peer::Authorize(const std::string& publicKeyLine) {
  // No restart is needed: the line is appended to the file Start passes as --authorized-keys.
  std::ofstream(dir + "/authorized_keys", std::ios::app) << publicKeyLine << "\n";
}

TSsh1UserKey TSsh1Peer::MakeUserKey(const std::string& name, const std::string& passphrase, int bits) const {
  TSsh1UserKey key{dir + "/" + name, ""};
  // Path and passphrase are quoted because the command runs through a shell; an empty passphrase
  // becomes ''.
  const std::string command = std::string(kPython) + " " + kServerDir + "/ssh1_keyfile.py " + Quote(key.path) +
                              " --bits " + std::to_string(bits) + " --passphrase=" + Quote(passphrase);
  if (RunCommand(command) != 0) throw std::runtime_error("cannot write the SSH1 key " + key.path);
  key.publicLine = FirstLine(ReadText(key.path + ".pub"));
  return key;
}

}  // namespace talvine::test
