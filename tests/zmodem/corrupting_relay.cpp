/*
 * Relays one client on an ephemeral loopback port to a target port on a background thread, copying
 * data both ways. In the damaged direction, every `every`-th byte is XORed with 0x55 and counted.
 * The constructor binds and reads back the port before starting the thread, so Port() is ready
 * when it returns. Relaying ends when either side closes or a send fails. The destructor sets
 * `stopping` before shutting the listener, so the 100 ms polls in Run see it and return.
 */
#include "zmodem/corrupting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace talvine::test {

namespace {

// Returns -1 with the socket closed when the target refuses, which makes Run forward nothing.
int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool SendAll(int s, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = send(s, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Binding port 0 lets the system choose a free port, and getsockname reads that choice back.
TCorruptingRelay::TCorruptingRelay(int target_port, TDirection damaged, size_t every) : target_port(target_port) {
  listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("relay: no listening socket");
  port = ntohs(address.sin_port);
  thread = std::thread([this, damaged, every] { Run(damaged, every); });
}

// Join before close, so the thread never polls or accepts on a descriptor already closed.
TCorruptingRelay::~TCorruptingRelay() {
  stopping = true;
  shutdown(listener, SHUT_RDWR);
  thread.join();
  close(listener);
}

void TCorruptingRelay::Run(TDirection damaged, size_t every) {
  // Waiting in 100 ms slices lets the destructor stop a relay that no client ever reached.
  pollfd wait{listener, POLLIN, 0};
  while (!stopping && poll(&wait, 1, 100) == 0) {
  }
  if (stopping) return;
  const int client = accept(listener, nullptr, nullptr);
  const int target = client < 0 ? -1 : Connect(target_port);
  // The count runs across reads: with `every` 3 and reads of 2 then 4 bytes, the bytes at k 0 and
  // 3 of the second read are flipped.
  size_t counted = 0;
  char buffer[65536];
  while (!stopping && client >= 0 && target >= 0) {
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      // POLLHUP is taken too, so a closed side is read, recv gives 0 and the relay stops.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      // Index 1 is the target socket, so what it sends goes on to the client.
      const bool to_client = i == 1;
      if (to_client == (damaged == kToClient)) {
        // The byte at every multiple of `every` in this direction's stream.
        for (ssize_t k = 0; k < n; ++k)
          if (++counted % every == 0) {
            // XOR with a nonzero mask always changes the byte, so each counted position is really
            // damaged.
            buffer[k] ^= 0x55;
            ++flipped;
          }
      }
      ended = !SendAll(to_client ? client : target, buffer, static_cast<size_t>(n));
    }
    if (ended) break;
  }
  if (client >= 0) close(client);
  if (target >= 0) close(target);
}

}  // namespace talvine::test
