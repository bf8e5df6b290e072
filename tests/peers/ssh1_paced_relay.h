// A relay in front of the SSH1 test server that hands it the client's
// first packets one at a time, a moment apart. The server does not look at
// packets that arrive together with the one that starts the session (a
// command, the shell) until more bytes come, which a client that sends at
// once (a forwarded port right after the shell, a copy's first byte right
// after its command) would wait for forever.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace talvine::test {

class TSsh1PacedRelay {
 public:
  // How many packets of each connection are paced; later ones (bulk data)
  // pass as they come.
  static constexpr int kPacedPackets = 16;

  explicit TSsh1PacedRelay(int targetPort);
  ~TSsh1PacedRelay();
  TSsh1PacedRelay(const TSsh1PacedRelay&) = delete;
  TSsh1PacedRelay& operator=(const TSsh1PacedRelay&) = delete;

  int Port() const { return port; }

 private:
  void Relay(int client);

  int target;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> relays;
};

}  // namespace talvine::test
