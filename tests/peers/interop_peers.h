// SSH servers of other makers for the interoperability tests, each on a
// free port of 127.0.0.1 with keys made for the run: dropbear, tinysshd
// under tcpserver, asyncssh and lsh. Each is stopped (and its directory
// removed) when the object goes, also when a test fails.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace talvine::test {

// What a server can do at all (the tests skip nothing else).
struct TInteropAbilities {
  bool password = true;
  bool ed25519Key = true;
  bool rsaKey = true;
  bool forwarding = true;
};

class TInteropPeer {
 public:
  virtual ~TInteropPeer();
  TInteropPeer(const TInteropPeer&) = delete;
  TInteropPeer& operator=(const TInteropPeer&) = delete;

  int Port() const { return port; }
  const TInteropAbilities& Abilities() const { return abilities; }
  // Everything the server logged so far.
  std::string Log() const;
  // Lets `publicKeyLine` ("ssh-ed25519 AAAA...") log in as the test user
  // until the server goes.
  virtual void Authorize(const std::string& publicKeyLine);

 protected:
  TInteropPeer() = default;
  // Starts argv logging to the directory's log; ready once the port accepts.
  void Start(const std::vector<std::string>& argv, const char* what);

  std::string dir;
  int port = 0;
  pid_t pid = -1;
  TInteropAbilities abilities;
  std::vector<std::string> authorized;  // lines added to the test user's file
};

// "dropbear", "tinysshd", "asyncssh" or "lsh"; raises std::runtime_error
// when the server's package is missing.
std::unique_ptr<TInteropPeer> StartInteropPeer(const std::string& name);

}  // namespace talvine::test
