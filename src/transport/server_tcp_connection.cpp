#include "transport/server_tcp_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "foundation/messages.h"
#include "transport/socket_error_text.h"
#include "transport/tcp_connection.h"

namespace talvine {

void TServerTCPConnection::CloseSocket() {
  TBaseTCPConnection::CloseSocket();
  for (auto& other : more_) other->CloseSocket();
}

void TServerTCPConnection::Listen(const std::vector<TNetAddress>& addresses) {
  std::vector<std::unique_ptr<TServerTCPConnection>> bound;
  try {
    for (size_t i = 1; i < addresses.size(); ++i) {
      bound.push_back(std::make_unique<TServerTCPConnection>(hostConfig, screenIndex));
      bound.back()->Bind(addresses[i]);
    }
    if (!addresses.empty()) Bind(addresses[0]);
  } catch (...) {
    for (auto& other : bound) other->CloseSocket();
    throw;
  }
  more_ = std::move(bound);
  // With several sockets one waits on all, and a peer that gave up between
  // the wait and the accept must not block the others.
  if (!more_.empty()) {
    fcntl(Socket(), F_SETFL, fcntl(Socket(), F_GETFL) | O_NONBLOCK);
    for (auto& other : more_) fcntl(other->Socket(), F_SETFL, fcntl(other->Socket(), F_GETFL) | O_NONBLOCK);
  }
}

int TServerTCPConnection::AcceptOnAny() {
  TNetAddress peer;
  peer.length = sizeof peer.storage;
  if (more_.empty()) {
    const int client = accept4(Socket(), peer.Get(), &peer.length, SOCK_CLOEXEC);
    if (client >= 0) peerAddress = peer;
    return client;
  }
  std::vector<pollfd> fds;
  fds.push_back({Socket(), POLLIN, 0});
  for (auto& other : more_) fds.push_back({other->Socket(), POLLIN, 0});
  fds.push_back({wake.Handle(), POLLIN, 0});
  if (poll(fds.data(), fds.size(), -1) < 0) return -1;
  if (fds.back().revents != 0 || Socket() == kNoSocket) {
    wake.TryTake();
    errno = EBADF;
    return -1;
  }
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const int client = accept4(fds[i].fd, peer.Get(), &peer.length, SOCK_CLOEXEC);
    if (client >= 0) {
      peerAddress = peer;
      return client;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
  errno = EINTR;  // nobody after all: wait again
  return -1;
}

std::unique_ptr<TTCPConnection> TServerTCPConnection::Accept() {
  peerAddress = TNetAddress{};
  int client;
  int error;
  do {
    if (Socket() == kNoSocket) {
      error = EBADF;
      break;
    }
    client = AcceptOnAny();
    error = client < 0 ? errno : 0;
    // A peer that gave up before we took it is not the listener's failure.
  } while (error == EINTR || error == ECONNABORTED);
  if (error != 0) {
    peerAddress = TNetAddress{};
    // A shut-down or closed listener reports "not a socket" however the
    // system phrases it.
    const int code = IsShutDown() || Socket() == kNoSocket ? kWsaNotSocket : WsaCodeFromErrno(error);
    RAISE_MSG(TCP_ACCEPT, code, SocketErrorText(code));
  }
  // The listener's socket may be non-blocking; the stream is not.
  fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<TTCPConnection>(hostConfig, screenIndex, client);
}

}  // namespace talvine
