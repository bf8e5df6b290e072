// A one-client TCP peer on 127.0.0.1 for the transport tests: it listens on
// a free port, accepts one client and runs the given behaviour on its own
// thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace talvine::test {

class TLoopbackPeer {
 public:
  // `behaviour` gets the accepted socket; the peer closes it afterwards.
  explicit TLoopbackPeer(std::function<void(int socket)> behaviour);
  ~TLoopbackPeer();

  int Port() const { return port_; }
  // Waits until the behaviour has finished.
  void Join();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads exactly `count` bytes (fewer when the stream ends first).
std::string ReadExactly(int socket, size_t count);
void WriteAll(int socket, const std::string& data);
// A port on 127.0.0.1 on which nothing listens, kept so for the rest of the
// test program.
int RefusedPort();

}  // namespace talvine::test
