/*
 * Forwards TCP connections from a loopback port to a target port, pacing the client's opening SSH1
 * packets. The constructor binds a kernel-chosen loopback port and starts an acceptor thread that
 * launches one Relay thread per client; the destructor sets `stopping`, shuts the listener down to
 * wake accept, and joins every thread. Each Relay polls both sockets: server bytes pass straight
 * to the client, while client bytes are buffered and released as the version line, then as whole
 * packets with a pause before each of the first kPacedPackets, then unchanged.
 */
#include "ssh1_paced_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace talvine::test {

namespace {

// Gap before each paced packet; 16 packets add about half a second per connection.
constexpr auto kPause = std::chrono::milliseconds(30);

bool SendAll(int socket, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial sends
    // loop until every byte is out or send fails.
    const ssize_t n = send(socket, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectTo(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A failed socket or connect yields -1, which makes Relay skip its loop and just close the
  // client.
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

}  // namespace

TSsh1PacedRelay::TSsh1PacedRelay(int targetPort) : target(targetPort) {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the chosen port back.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      listen(listener, 8) < 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    throw std::runtime_error("cannot listen on the loopback");
  port = ntohs(address.sin_port);
  acceptor = std::thread([this] {
    for (;;) {
      const int client = accept(listener, nullptr, nullptr);
      // The destructor's shutdown makes accept return; a client accepted once stopping is set is
      // closed at once.
      if (client < 0 || stopping.load()) {
        if (client >= 0) close(client);
        return;
      }
      // The mutex guards `relays`, which the destructor also walks.
      std::lock_guard<std::mutex> guard(mutex);
      relays.emplace_back([this, client] { Relay(client); });
    }
  });
}

TSsh1PacedRelay::~TSsh1PacedRelay() {
  stopping = true;
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  close(listener);
  // The acceptor is joined, so no thread is added while these are joined.
  std::lock_guard<std::mutex> guard(mutex);
  for (std::thread& relay : relays) relay.join();
}

void TSsh1PacedRelay::Relay(int client) {
  const int server = ConnectTo(target);
  std::string pending;  // the client's bytes not yet handed on
  bool versionSent = false;
  int paced = 0;
  char buffer[65536];
  while (server >= 0 && !stopping.load()) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // The 100 ms timeout lets the loop notice `stopping` even when neither side sends.
    if (poll(fds, 2, 100) < 0) break;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(server, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(client, buffer, static_cast<size_t>(n))) break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    bool ok = true;
    while (ok && !pending.empty()) {
      size_t take = pending.size();
      // The first unit is the version line up to and including its newline.
      if (!versionSent) {
        const size_t end = pending.find('\n');
        if (end == std::string::npos) break;
        take = end + 1;
        versionSent = true;
      } else if (paced < kPacedPackets) {
        if (pending.size() < 4) break;
        const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
        // An SSH1 packet starts with a 32-bit big-endian length, then padding that rounds the rest
        // up to a multiple of 8: length 5 takes 4 + 8 = 12 bytes, length 8 takes 4 + 16 = 20.
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        take = 4 + ((length + 8) & ~size_t(7));
        // An incomplete packet waits in `pending` for the next recv.
        if (pending.size() < take) break;
        paced++;
        std::this_thread::sleep_for(kPause);
      }
      // Once pacing ends, `take` is the whole buffer, so later bytes pass in one send.
      ok = SendAll(server, pending.data(), take);
      pending.erase(0, take);
    }
    if (!ok) break;
  }
  if (server >= 0) close(server);
  close(client);
}

}  // namespace talvine::test
