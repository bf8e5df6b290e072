/*
 * Starts, watches and stops the real SSH peer processes that the tests talk to, together with the
 * shell, file and port helpers they share. Each peer class makes a directory under /tmp and spawns
 * its process with stdout and stderr going to a log there. It then waits for readiness either
 * through SpawnListener, which checks in /proc that the peer's own pid listens on the port it was
 * given, or through AwaitStart, which parses the log. On failure both read the log, remove the
 * directory and throw. Each destructor stops the pid and removes the directory.
 */
#include "ssh_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talvine::test {

namespace {

// A socket bound to a free port of 127.0.0.1; sets `port`.
int BoundSocket(int& port) {
  // The zero-initialised address leaves sin_port at 0, so bind lets the kernel choose a free
  // loopback port, and getsockname reads the chosen port back.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

int FreePort() {
  int port = 0;
  close(BoundSocket(port));
  return port;
}

TRefusingPort::TRefusingPort() : socket(BoundSocket(port)) {}

TRefusingPort::~TRefusingPort() { close(socket); }

bool PortAccepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect succeeds only when something listens. A refused connection, such as one to
  // a TRefusingPort, gives false.
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

namespace {

// The inodes of the sockets listening on `port` (any address, IPv4 or IPv6).
std::vector<std::string> ListeningSockets(int port) {
  std::vector<std::string> inodes;
  char wanted[8];
  // /proc/net/tcp prints the local port as 4 uppercase hex digits after a colon. For example, port
  // 2222 gives ":08AE".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A is a listening socket in the kernel's table. Only the last 5 characters of the
      // local address are compared, so the match works for IPv4 and IPv6 addresses alike.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
        inodes.push_back(inode);
    }
  }
  return inodes;
}

}  // namespace

bool ListensOn(pid_t pid, int port) {
  const std::vector<std::string> inodes = ListeningSockets(port);
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // Only descriptors 0 to 1023 are checked. A socket descriptor's link reads "socket:[INODE]", and
  // descriptors that are not open fail readlink and are skipped.
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64];
    const ssize_t n = readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<size_t>(n));
    for (const std::string& inode : inodes)
      if (link == "socket:[" + inode + "]") return true;
  }
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  // The parent's pid is taken before fork so that the child can tell whether the parent died
  // before prctl took effect. In that case the death signal would never come, so the child exits
  // with 127.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The log is truncated, and both stdout and stderr go to it.
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a full path. A failed exec ends the child
    // with 127, which the caller sees as a process that ended without listening.
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  // A pid of zero or less, such as -1 for a peer never started or already reaped, is ignored.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Polls for about 1 s (100 × 10 ms) after SIGTERM, then kills the process and blocks until it is
  // reaped, so no zombie remains.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

namespace {

bool HasEnded(pid_t pid) {
  int status = 0;
  // Reaps the child when it has ended. After that, the pid cannot be waited for again.
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

pid_t SpawnListener(const std::function<pid_t(int)>& spawn, int& port, const std::string& dir,
                    const std::string& logPath, const std::string& what) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreePort();
    const pid_t pid = spawn(port);
    bool ended = false;
    // HasEnded runs first and records the result, so a process that ended is never taken for the
    // listener. It is up only if it listened before the deadline without ending.
    const bool up = WaitFor([&] { return (ended = HasEnded(pid)) || ListensOn(pid, port); }) && !ended;
    if (up) return pid;
    // A process that ended gets another attempt on a fresh port, up to 5 in all. One that hangs is
    // stopped, and the loop falls through to the failure.
    if (!ended) {  // neither listening nor ended: it hangs
      Stop(pid);
      break;
    }
  }
  // The log is read before RemoveTree, because the log path lies inside `dir`.
  const std::string log = ReadText(logPath);
  RemoveTree(dir);
  throw std::runtime_error(what + " did not start: " + log);
}

void AwaitStart(pid_t pid, const std::string& dir, const std::string& logPath, const std::function<bool()>& ready,
                const std::string& what) {
  if (WaitFor(ready)) return;
  const std::string log = ReadText(logPath);
  // The process is stopped before its directory is removed, and its log was read before either.
  Stop(pid);
  RemoveTree(dir);
  throw std::runtime_error(what + " did not start: " + log);
}

void EnsureTestUser() {
  // The user is created only when `id -u` fails. The password is set again on every call.
  if (RunCommand(std::string("id -u ") + kSshTestUser + " >/dev/null 2>&1") != 0 &&
      RunCommand(std::string("useradd -m -s /bin/sh ") + kSshTestUser + " >/dev/null 2>&1") != 0)
    throw std::runtime_error("cannot create the SSH test user (the tests run as root)");
  if (RunCommand(std::string("echo '") + kSshTestUser + ":" + kSshTestPassword + "' | chpasswd") != 0)
    throw std::runtime_error("cannot set the SSH test user's password");
}


int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command killed by a signal gives -1 instead of an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A failed popen gives an empty string. The command's exit status is not looked at.
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string MakeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in `pattern` itself and creates the directory with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  // Acts only on paths under /tmp/ that are longer than "/tmp/" itself, so an empty `dir` from a
  // setup that failed early removes nothing.
  if (path.size() > 5 && path.rfind("/tmp/", 0) == 0) RunCommand("rm -rf '" + path + "'");
}

TSshdPeer::TSshdPeer(const std::vector<std::string>& extraOptions, TSshdSetup setup) {
  if (access("/usr/sbin/sshd", X_OK) != 0)
    throw std::runtime_error("/usr/sbin/sshd is missing: run scripts/install-deps.sh");
  EnsureTestUser();
  dir = MakeTempDir("talvine-sshd");
  // Widened from mkdtemp's 0700.
  chmod(dir.c_str(), 0755);  // sshd reads authorized_keys as the test user
  mkdir("/run/sshd", 0755);
  const bool stock = setup == TSshdSetup::kStock;
  const std::vector<std::string> types =
      stock ? std::vector<std::string>{"rsa", "ed25519", "ecdsa256", "ecdsa384", "ecdsa521"}
            : std::vector<std::string>{"rsa", "dsa"};
  for (const std::string& type : types) {
    const std::string key = dir + "/host_" + type;
    // For example, "ecdsa384" becomes "-t ecdsa -b 384", while other names are passed to -t as
    // they are.
    const std::string kind = type.rfind("ecdsa", 0) == 0 ? "ecdsa -b " + type.substr(5) : type;
    if (RunCommand("ssh-keygen -q -t " + kind + " -N '' -f '" + key + "' >/dev/null 2>&1") != 0) {
      RemoveTree(dir);
      throw std::runtime_error("ssh-keygen failed");
    }
  }
  // Starts empty, and Authorize appends to it. Mode 0644 lets sshd read it as the test user.
  std::ofstream(dir + "/authorized_keys").close();
  chmod((dir + "/authorized_keys").c_str(), 0644);
  // Each server's sessions keep their X11 cookies in a file of their own:
  // xauth rewrites the file by unlink and link, so a client of another test's
  // server reading the shared ~/.Xauthority in between would find no cookie.
  const std::string x11 = dir + "/x11";
  mkdir(x11.c_str(), 0700);
  const passwd* user = getpwnam(kSshTestUser);
  // The directory belongs to the test user so that its sessions can create and rewrite the
  // Xauthority file there.
  if (user == nullptr || chown(x11.c_str(), user->pw_uid, user->pw_gid) != 0) {
    RemoveTree(dir);
    throw std::runtime_error("cannot give the SSH test user its X11 cookie directory");
  }
  std::ofstream config(dir + "/sshd_config");
  // Written first in both setups, so this value comes before any from the package's file.
  config << "SetEnv XAUTHORITY=" << x11 << "/Xauthority\n";
  if (stock) {
    // The first value of an option wins, so these lead the package's file.
    // Only the loopback: the test user's password is no secret.
    config << "ListenAddress 127.0.0.1\nPidFile none\nUsePAM no\n";
    // Keys let in by Authorize(); the test's directory is not the user's.
    config << "AuthorizedKeysFile " << dir << "/authorized_keys\nStrictModes no\n";
    for (const std::string& type : types) config << "HostKey " << dir << "/host_" << type << "\n";
    config << ReadText("/usr/share/openssh/sshd_config");
  } else {
    config << "ListenAddress 127.0.0.1\n"
           << "HostKey " << dir << "/host_rsa\nHostKey " << dir << "/host_dsa\n"
           << "PidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
           << "PubkeyAuthentication yes\nStrictModes no\nAuthorizedKeysFile " << dir << "/authorized_keys\n"
           << "AllowUsers " << kSshTestUser << "\nLogLevel VERBOSE\nMaxAuthTries 10\n"
           // Only the classic names: what this server agrees on does not
           // depend on where the client lists its modern ones.
           << "KexAlgorithms diffie-hellman-group1-sha1\n"
           << "Ciphers aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n"
           << "MACs hmac-md5,hmac-md5-96,hmac-sha1,hmac-sha1-96\n"
           << "HostKeyAlgorithms ssh-rsa,ssh-dss\n"
           << "PubkeyAcceptedAlgorithms +ssh-dss,ssh-rsa\n"
           << "X11Forwarding yes\nAllowTcpForwarding yes\nSubsystem sftp /usr/lib/openssh/sftp-server\n";
  }
  config.close();
  pid = SpawnListener(
      [&](int port) {
        // -D keeps sshd in the foreground, so the spawned pid is the listener, and -e sends its
        // log to stderr, which goes into sshd.log. Each extra option follows as its own -o.
        std::vector<std::string> argv = {"/usr/sbin/sshd", "-f", dir + "/sshd_config", "-D", "-e",
                                         "-p", std::to_string(port)};
        for (const std::string& o : extraOptions) {
          argv.push_back("-o");
          argv.push_back(o);
        }
        return Spawn(argv, dir + "/sshd.log");
      },
      port, dir, dir + "/sshd.log", "sshd");
}

TSshdPeer::~TSshdPeer() {
  Stop(pid);
  RemoveTree(dir);
}

std::string TSshdPeer::Log() const { return ReadText(dir + "/sshd.log"); }

bool TSshdPeer::WaitForLog(const std::string& text) const {
  // Rereads the whole log every 10 ms, for up to kWaitSeconds.
  return WaitFor([&] { return Log().find(text) != std::string::npos; });
}

void TSshdPeer::Authorize(const std::string& publicKeyLine) {
  // Appends one line, and the stream is flushed when it closes at the end of the call.
  std::ofstream out(dir + "/authorized_keys", std::ios::app);
  out << publicKeyLine << "\n";
}

std::string TSshdPeer::HostKeyPublic(const char* type) const {
  return ReadText(dir + "/host_" + type + ".pub");
}

TParamikoPeer::TParamikoPeer(const std::string& kex) {
  if (access("/usr/bin/python3", X_OK) != 0 || RunCommand("/usr/bin/python3 -c 'import paramiko' 2>/dev/null") != 0)
    throw std::runtime_error("python3-paramiko is missing: run scripts/install-deps.sh");
  EnsureTestUser();
  dir = MakeTempDir("talvine-paramiko");
  std::vector<std::string> argv = {"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/peers/paramiko_server.py",
                                   kSshTestUser, kSshTestPassword};
  if (!kex.empty()) argv.push_back("kex=" + kex);
  pid = Spawn(argv, dir + "/server.log");
  // The paramiko server writes its port as the first log line. The server counts as ready once
  // that line is complete and parses to a positive number, and atoi's 0 for anything else keeps it
  // waiting.
  AwaitStart(pid, dir, dir + "/server.log", [this] {
    const std::string log = Log();
    const size_t end = log.find('\n');
    if (end == std::string::npos) return false;
    port = std::atoi(log.substr(0, end).c_str());
    return port > 0;
  }, "the paramiko server");
}

TParamikoPeer::~TParamikoPeer() {
  Stop(pid);
  RemoveTree(dir);
}

std::string TParamikoPeer::Log() const { return ReadText(dir + "/server.log"); }

bool TParamikoPeer::WaitForLog(const std::string& text) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; });
}

TParamikoSftpPeer::TParamikoSftpPeer(const std::string& handler, long rekeyBytes) {
  if (access("/usr/bin/python3", X_OK) != 0 || RunCommand("/usr/bin/python3 -c 'import paramiko' 2>/dev/null") != 0)
    throw std::runtime_error("python3-paramiko is missing: run scripts/install-deps.sh");
  EnsureTestUser();
  dir = MakeTempDir("talvine-paramiko-sftp");
  std::vector<std::string> argv = {"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/peers/paramiko_server.py",
                                   kSshTestUser, kSshTestPassword, handler.empty() ? "sftp" : "sftp=" + handler};
  if (rekeyBytes > 0) argv.push_back("rekey=" + std::to_string(rekeyBytes));
  pid = Spawn(argv, dir + "/server.log");
  AwaitStart(pid, dir, dir + "/server.log", [this] {
    const std::string log = Log();
    const size_t first = log.find('\n');
    // When there is no first newline, `second` stays npos and the server is not ready yet.
    const size_t second = first == std::string::npos ? first : log.find('\n', first + 1);
    if (second == std::string::npos) return false;
    port = std::atoi(log.substr(0, first).c_str());
    // For example, a log starting "40123\nssh-rsa AAAA...\n" gives port 40123 and hostKey "ssh-rsa
    // AAAA...".
    hostKey = log.substr(first + 1, second - first - 1);
    return port > 0;
  }, "the paramiko SFTP server");
}

TParamikoSftpPeer::~TParamikoSftpPeer() {
  Stop(pid);
  RemoveTree(dir);
}

std::string TParamikoSftpPeer::Log() const { return ReadText(dir + "/server.log"); }

TSshAuditClientPeer::TSshAuditClientPeer() {
  if (access("/usr/bin/ssh-audit", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    throw std::runtime_error("ssh-audit is missing: run scripts/install-deps.sh");
  dir = MakeTempDir("talvine-ssh-audit");
  pid = SpawnListener(
      [&](int port) {
        // The wrapper script is told the port, and SpawnListener confirms that the script's own
        // process listens there.
        return Spawn({"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/peers/ssh_audit_client.py", std::to_string(port)},
                     dir + "/audit.log");
      },
      port, dir, dir + "/audit.log", "ssh-audit");
}

TSshAuditClientPeer::~TSshAuditClientPeer() {
  Stop(pid);
  RemoveTree(dir);
}

std::string TSshAuditClientPeer::Log() const { return ReadText(dir + "/audit.log"); }

std::string TSshAuditClientPeer::Report() {
  // Once the process has ended and been reaped, pid becomes -1. The destructor's Stop then skips
  // it, and later calls return the log at once. A process still running keeps its pid, so the
  // destructor stops it.
  if (pid > 0 && WaitFor([this] { return HasEnded(pid); })) pid = -1;
  return pid > 0 ? std::string() : Log();
}

}  // namespace talvine::test
