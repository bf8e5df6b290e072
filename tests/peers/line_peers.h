// Peers for the Telnet, SOCKS5 and serial tests on 127.0.0.1: inetutils'
// telnetd behind a one-service inetd, microsocks with or without a login,
// a shell on a TCP port, and a shell at the far end of a pseudo-terminal
// pair that stands in for a serial line. Each is stopped when the object
// goes, also when a test fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvine::test {

// One spawned peer process with its own temporary directory; both go with
// the object.
class TSpawnedPeer {
 public:
  TSpawnedPeer() = default;
  ~TSpawnedPeer();
  TSpawnedPeer(const TSpawnedPeer&) = delete;
  TSpawnedPeer& operator=(const TSpawnedPeer&) = delete;
  int Port() const { return port; }

 protected:
  std::string dir;
  int port = 0;
  pid_t pid = -1;
};

// A program told its port on its command line: "{port}" in the arguments
// stands for a free port of 127.0.0.1 (see SpawnListener). Ready once it
// listens there.
class TListeningProgram : public TSpawnedPeer {
 public:
  explicit TListeningProgram(const std::vector<std::string>& argv);
};

class TTelnetdPeer : public TSpawnedPeer {
 public:
  // `listen`: the loopback address of either family it takes clients on.
  explicit TTelnetdPeer(const std::string& listen = "127.0.0.1");
};

class TMicrosocksPeer : public TSpawnedPeer {
 public:
  // With a user the proxy insists on the username/password login. It takes
  // clients on `listen`, a loopback address of either family.
  explicit TMicrosocksPeer(const std::string& user = "", const std::string& password = "",
                           const std::string& listen = "127.0.0.1");
  // What the proxy printed: a "connected to HOST:PORT" line for each stream.
  std::string Log() const;
};

// sh on a TCP port of `listen`, one shell per client, on a
// pseudo-terminal; or, with a program, that program in its place (no commas
// in it).
class TShellHostPeer : public TSpawnedPeer {
 public:
  explicit TShellHostPeer(const std::string& program = "/bin/sh -i", const std::string& listen = "127.0.0.1");
};

// Two connected pseudo-terminals from socat; a shell runs on the far one
// with the line settings the near side made, so `stty -a` there shows them.
class TSerialPairPeer : public TSpawnedPeer {
 public:
  TSerialPairPeer();
  ~TSerialPairPeer();
  // The device Talvine opens.
  const std::string& Near() const { return near; }
  const std::string& Far() const { return far; }
  // Starts a shell on the far device.
  void StartShell();
  // Ends socat: both devices disappear.
  void Unplug();

 private:
  std::string near, far;
  pid_t shell = -1;
};

}  // namespace talvine::test
