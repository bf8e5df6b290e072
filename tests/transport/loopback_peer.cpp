#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace talvine::test {

namespace {

int ListenOnLoopback(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed port asks the kernel to choose one, and getsockname then reports which.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      listen(s, 5) < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    throw std::runtime_error("cannot listen on the loopback");
  *port = ntohs(address.sin_port);
  return s;
}

}  // namespace

TLoopbackPeer::TLoopbackPeer(std::function<void(int)> behaviour) {
  listener_ = ListenOnLoopback(&port_);
  // The thread uses this, so it must be joined before the object goes away, which the destructor
  // does.
  thread_ = std::thread([this, behaviour] {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    behaviour(client);
    close(client);
  });
}

TLoopbackPeer::~TLoopbackPeer() {
  // Wakes an accept() that never got its client.
  shutdown(listener_, SHUT_RDWR);
  Join();
  close(listener_);
}

void TLoopbackPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ReadExactly(int socket, size_t count) {
  std::string data;
  char buffer[65536];
  while (data.size() < count) {
    // At most the remaining count is asked for, so bytes beyond count stay in the socket.
    const ssize_t n = recv(socket, buffer, std::min(sizeof buffer, count - data.size()), 0);
    // On an error or the peer's close the data returned is shorter than count.
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void WriteAll(int socket, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // test process.
    const ssize_t n = send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

int RefusedPort() {
  // Bound but never listening, and left open: a connection is refused, and
  // no other process can take the port while the tests run.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    throw std::runtime_error("cannot bind on the loopback");
  return ntohs(address.sin_port);
}

}  // namespace talvine::test
