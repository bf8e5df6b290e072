// Real SSH servers for the tests on 127.0.0.1: OpenSSH's sshd with the
// classic algorithms switched on or in its stock configuration, and a
// paramiko server offering plain "zlib". Each lives in its own temporary
// directory and is stopped (and the directory removed) when the object goes,
// also when a test fails; a test process that dies takes its servers with it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace talvine::test {

// The dedicated login of the tests.
inline constexpr char kSshTestUser[] = "talvinetest";
inline constexpr char kSshTestPassword[] = "Talvine-Test-Pw1";

// Runs a command through the shell; its exit status.
int RunCommand(const std::string& command);
// Runs a command through the shell; its standard output.
std::string CommandOutput(const std::string& command);
// A port on 127.0.0.1 that nothing listens on just now. Another process may
// take it before a peer binds it: start peers with SpawnListener.
int FreePort();
// Whether something accepts on 127.0.0.1:port (one connection, closed at once).
bool PortAccepts(int port);
// A port of 127.0.0.1 that is bound and never listens while the object
// lives: a connection to it is refused, and no other process can take it.
class TRefusingPort {
 public:
  TRefusingPort();
  ~TRefusingPort();
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  int Port() const { return port; }

 private:
  int port = 0;  // before the socket, which sets it
  int socket = -1;
};
// Whether the process `pid` itself holds a socket listening on `port`, so
// what a test connects to is its own peer and not whoever took the port.
bool ListensOn(pid_t pid, int port);
// A fresh temporary directory (removed by the caller).
std::string MakeTempDir(const char* prefix);
void RemoveTree(const std::string& path);
std::string ReadText(const std::string& path);

// Starts argv with stdout and stderr going to `logPath`; the child dies
// with the test process.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath);
// SIGTERM, then SIGKILL when the peer does not end.
void Stop(pid_t pid);
// How long a test waits for a condition: long enough for a 2-core machine
// with both cores busy; only a fault waits this long.
inline constexpr int kWaitSeconds = 60;
// Polls `done` until it holds, for at most kWaitSeconds.
bool WaitFor(const std::function<bool()>& done);
// Waits until the peer started as `pid` is `ready`; one that does not get
// there is stopped, its directory removed and its log raised.
void AwaitStart(pid_t pid, const std::string& dir, const std::string& logPath, const std::function<bool()>& ready,
                const std::string& what);
// Starts a peer that is told its port: `spawn(port)` starts it on a free
// port of 127.0.0.1, and it is ready once it listens there itself. A peer
// that ends first lost its port to another process between the pick and
// its bind, and starts again on another one. Sets `port`; the peer's pid.
pid_t SpawnListener(const std::function<pid_t(int)>& spawn, int& port, const std::string& dir,
                    const std::string& logPath, const std::string& what);
// The test user with its password (the tests run as root).
void EnsureTestUser();

// kLegacy offers only the classic algorithms (diffie-hellman-group1-sha1,
// ssh-rsa and ssh-dss, the CBC ciphers, the MD5 and SHA-1 MACs); kStock is
// the package's own configuration with only the port, the host keys,
// PidFile, UsePAM, AuthorizedKeysFile and StrictModes changed.
enum class TSshdSetup { kLegacy, kStock };

class TSshdPeer {
 public:
  // `extraOptions` become -o options of sshd (e.g. "MACs=hmac-sha1-96").
  // Raises std::runtime_error when sshd cannot be started: a missing peer
  // fails the test, it is never skipped.
  explicit TSshdPeer(const std::vector<std::string>& extraOptions = {}, TSshdSetup setup = TSshdSetup::kLegacy);
  ~TSshdPeer();
  TSshdPeer(const TSshdPeer&) = delete;
  TSshdPeer& operator=(const TSshdPeer&) = delete;

  int Port() const { return port; }
  const std::string& Dir() const { return dir; }
  // Everything sshd logged so far.
  std::string Log() const;
  // Waits briefly for `text` to appear in the log.
  bool WaitForLog(const std::string& text) const;
  // Lets `publicKeyLine` log in as the test user.
  void Authorize(const std::string& publicKeyLine);
  // "rsa" or "dsa"; for the stock setup also "ed25519", "ecdsa256",
  // "ecdsa384" and "ecdsa521".
  std::string HostKeyPublic(const char* type) const;

 private:
  std::string dir;
  int port = 0;
  pid_t pid = -1;
};

class TParamikoPeer {
 public:
  // `kex` restricts the server to that key exchange; its log then names
  // the exchange each login agreed on ("Kex: NAME").
  explicit TParamikoPeer(const std::string& kex = "");
  ~TParamikoPeer();
  TParamikoPeer(const TParamikoPeer&) = delete;
  TParamikoPeer& operator=(const TParamikoPeer&) = delete;

  int Port() const { return port; }
  std::string Log() const;
  bool WaitForLog(const std::string& text) const;

 private:
  std::string dir;
  int port = 0;
  pid_t pid = -1;
};

// A paramiko server whose "sftp" subsystem is paramiko's SFTP server over
// this machine's files, or, with `handler` (a Python file defining
// handler(transport, channel)), that raw handler. Its version string has
// no "OpenSSH". With `rekeyBytes` it exchanges keys again after that many
// bytes and logs "keys in force N" at each exchange's end.
class TParamikoSftpPeer {
 public:
  explicit TParamikoSftpPeer(const std::string& handler = "", long rekeyBytes = 0);
  ~TParamikoSftpPeer();
  TParamikoSftpPeer(const TParamikoSftpPeer&) = delete;
  TParamikoSftpPeer& operator=(const TParamikoSftpPeer&) = delete;

  int Port() const { return port; }
  // The host key as a known_hosts entry's key part ("ssh-rsa AAAA...").
  const std::string& HostKey() const { return hostKey; }
  std::string Log() const;

 private:
  std::string dir;
  std::string hostKey;
  int port = 0;
  pid_t pid = -1;
};

// ssh-audit in its client-audit mode on 127.0.0.1: it answers one client's
// KEXINIT and prints its verdict on every name the client offers.
class TSshAuditClientPeer {
 public:
  TSshAuditClientPeer();
  ~TSshAuditClientPeer();
  TSshAuditClientPeer(const TSshAuditClientPeer&) = delete;
  TSshAuditClientPeer& operator=(const TSshAuditClientPeer&) = delete;

  int Port() const { return port; }
  // Waits for ssh-audit to end after a client came; its whole output, or
  // "" when it did not end.
  std::string Report();
  std::string Log() const;

 private:
  std::string dir;
  int port = 0;
  pid_t pid = -1;
};

}  // namespace talvine::test
