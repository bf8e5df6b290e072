// A TCP relay on 127.0.0.1 between one client and a target port that flips
// one byte in every `every` bytes going one way: a line that damages data
// now and then, for the resend paths of file transfers.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace talvine::test {

class TCorruptingRelay {
 public:
  enum TDirection { kToClient, kToTarget };
  TCorruptingRelay(int target_port, TDirection damaged, size_t every);
  ~TCorruptingRelay();
  int Port() const { return port; }
  // Bytes damaged so far.
  size_t Flipped() const { return flipped.load(); }

 private:
  void Run(TDirection damaged, size_t every);

  int listener = -1;
  int port = 0;
  int target_port;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> flipped{0};
  std::thread thread;
};

}  // namespace talvine::test
