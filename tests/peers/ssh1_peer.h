// The SSH1 test server (tests/peers/ssh1_server) on 127.0.0.1 for the
// tests: started on a free port in its own temporary directory, stopped
// (and the directory removed) when the object goes, also when a test
// fails; it dies with the test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvine::test {

struct TSsh1PeerOptions {
  // Offered ciphers, e.g. "des,3des"; empty offers des, 3des and blowfish.
  std::string ciphers;
  // One misbehaviour: "bad-crc", "attack", "close-keys", "no-cipher",
  // "endless", "changed-host-key", "stray-channel", "bad-string",
  // "no-auth-methods", "disconnect-at=STEP" or "wrong-reply=STEP"; empty
  // for none (README.md in ssh1_server tells the steps).
  std::string misbehave;
  // Further switches of the server, e.g. {"--no-auth"}, {"--no-compression"},
  // {"--host-key-bits", "800"}.
  std::vector<std::string> extraArgs;
};

// An SSH1 user key written for a test: the private key file Talvine loads
// and the public line the server's authorized keys take.
struct TSsh1UserKey {
  std::string path;
  std::string publicLine;  // "BITS E N comment"
};

class TSsh1Peer {
 public:
  TSsh1Peer();
  // Starts at once; raises std::runtime_error when the server cannot start.
  explicit TSsh1Peer(const TSsh1PeerOptions& options);
  ~TSsh1Peer();
  TSsh1Peer(const TSsh1Peer&) = delete;
  TSsh1Peer& operator=(const TSsh1Peer&) = delete;

  // Starts the server (stopping a running one first); the host key stays
  // the same across restarts of one peer. Raises std::runtime_error when
  // the server does not come up.
  void Start(const TSsh1PeerOptions& options = {});
  void Stop();

  int Port() const { return port; }
  const std::string& Dir() const { return dir; }
  // The host key as a known_hosts line: "127.0.0.1 BITS E N", or with
  // `host` in place of 127.0.0.1 (e.g. "[127.0.0.1]:PORT").
  std::string KnownHostsLine(const std::string& host = "") const;
  // Writes a known_hosts file `name` in Dir() holding KnownHostsLine(host);
  // its path.
  std::string WriteKnownHosts(const std::string& name = "known_hosts", const std::string& host = "") const;
  std::string Log() const;
  // Waits briefly for `text` to appear in the log.
  bool WaitForLog(const std::string& text) const;
  // Lets `publicKeyLine` log in as the test user (read at each attempt).
  void Authorize(const std::string& publicKeyLine);
  // Writes an SSH1 key pair of `bits` into Dir() as `name` (3des-protected
  // when `passphrase` is not empty).
  TSsh1UserKey MakeUserKey(const std::string& name, const std::string& passphrase = "", int bits = 1024) const;

 private:
  std::string dir;
  int port = 0;
  pid_t pid = -1;
};

}  // namespace talvine::test
