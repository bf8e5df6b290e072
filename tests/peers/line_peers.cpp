/*
 * Starts the peers for the Telnet, SOCKS5 and serial tests as child processes, each in its own
 * temporary directory. TSpawnedPeer holds the pid and directory and stops and removes both on
 * destruction; the subclasses only fill them in. Programs told their port get one from
 * SpawnListener, which calls back with a port to build the command line; telnetd's inetd script
 * instead reports the port it bound on its first output line. The serial pair runs socat linking
 * two pseudo-terminals, with an optional shell on the far one that the subclass destructor stops
 * itself.
 */
#include "line_peers.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "ssh_peers.h"

namespace talvine::test {

namespace {

// The port the inetd stand-in prints on its first line, 0 until then.
int FirstLinePort(const std::string& logPath) {
  const std::string log = ReadText(logPath);
  const size_t end = log.find('\n');
  // Without a complete first line it gives 0; "5023\n" gives 5023, and atoi on non-digits also
  // gives 0, which callers take as not started.
  return end == std::string::npos ? 0 : std::atoi(log.substr(0, end).c_str());
}

void Require(const char* path, const char* package) {
  if (access(path, X_OK) != 0)
    throw std::runtime_error(std::string(path) + " is missing (" + package + "): run scripts/install-deps.sh");
}

}  // namespace

TSpawnedPeer::~TSpawnedPeer() {
  Stop(pid);
  RemoveTree(dir);
}

TListeningProgram::TListeningProgram(const std::vector<std::string>& argv) {
  dir = MakeTempDir("talvine-listener");
  pid = SpawnListener(
      [&](int port) {
        // A copy, so the caller's argv keeps its placeholders.
        std::vector<std::string> told = argv;
        for (std::string& arg : told)
          for (size_t at; (at = arg.find("{port}")) != std::string::npos;) arg.replace(at, 6, std::to_string(port));
        return Spawn(told, dir + "/output.log");
      },
      port, dir, dir + "/output.log", argv.at(0));
}

TTelnetdPeer::TTelnetdPeer(const std::string& listen) {
  Require("/usr/sbin/telnetd", "inetutils-telnetd");
  EnsureTestUser();
  dir = MakeTempDir("talvine-telnetd");
  const std::string log = dir + "/inetd.log";
  // -h: no banner naming this machine before the login prompt.
  pid = Spawn({"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/peers/inetd.py", "--listen", listen, "/usr/sbin/telnetd",
               "-h"},
              log);
  // The check stores into port as it reads, so port is set once the first line holds a positive
  // number.
  AwaitStart(pid, dir, log, [&] { return (port = FirstLinePort(log)) > 0; }, "telnetd");
}

TMicrosocksPeer::TMicrosocksPeer(const std::string& user, const std::string& password, const std::string& listen) {
  Require("/usr/bin/microsocks", "microsocks");
  dir = MakeTempDir("talvine-microsocks");
  pid = SpawnListener(
      [&](int port) {
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", listen, "-p", std::to_string(port)};
        // Credentials are passed only with a user; an empty user leaves the proxy open whatever
        // the password.
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        return Spawn(argv, dir + "/microsocks.log");
      },
      port, dir, dir + "/microsocks.log", "microsocks");
}

std::string TMicrosocksPeer::Log() const { return ReadText(dir + "/microsocks.log"); }

TShellHostPeer::TShellHostPeer(const std::string& program, const std::string& listen) {
  Require("/usr/bin/socat", "socat");
  dir = MakeTempDir("talvine-shellhost");
  pid = SpawnListener(
      [&](int port) {
        // A colon marks IPv6, which needs the TCP6 listener and brackets in bind=; "::1" gives
        // bind=[::1].
        const bool v6 = listen.find(':') != std::string::npos;
        // fork serves each client in its own child with a fresh program on a pty; the program sits
        // in an EXEC address where commas separate options, hence no commas in it.
        return Spawn({"/usr/bin/socat",
                      (v6 ? "TCP6-LISTEN:" : "TCP-LISTEN:") + std::to_string(port) + ",bind=" +
                          (v6 ? "[" + listen + "]" : listen) + ",reuseaddr,fork",
                      "EXEC:" + program + ",pty,stderr,setsid,sane"},
                     dir + "/socat.log");
      },
      port, dir, dir + "/socat.log", "the shell host");
}

TSerialPairPeer::TSerialPairPeer() {
  Require("/usr/bin/socat", "socat");
  dir = MakeTempDir("talvine-serial");
  near = dir + "/near";
  far = dir + "/far";
  pid = Spawn({"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far},
              dir + "/socat.log");
  // Ready once both links socat makes exist.
  AwaitStart(pid, dir, dir + "/socat.log",
             [this] { return access(near.c_str(), F_OK) == 0 && access(far.c_str(), F_OK) == 0; }, "the pty pair");
}

void TSerialPairPeer::StartShell() {
  // The shell's own terminal behaves like a login line: it echoes and ends
  // lines with CR LF.
  shell = Spawn({"/usr/bin/setsid", "/bin/sh", "-c", "exec <'" + far + "' >'" + far + "' 2>&1; stty sane; exec /bin/sh -i"},
                dir + "/shell.log");
}

void TSerialPairPeer::Unplug() {
  // Only socat stops; the shell keeps running until the destructor, and pid is reset so the base
  // destructor's Stop gets -1 instead of the old pid.
  Stop(pid);
  pid = -1;
}

// Only the shell goes here; socat and the directory go in TSpawnedPeer's destructor, which runs
// after this one.
TSerialPairPeer::~TSerialPairPeer() { Stop(shell); }

}  // namespace talvine::test
