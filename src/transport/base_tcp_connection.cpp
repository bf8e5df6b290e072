#include "transport/base_tcp_connection.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/messages.h"
#include "transport/socket_error_text.h"

namespace talvine {

TBaseTCPConnection::~TBaseTCPConnection() {
  const int socket = socket_.exchange(kNoSocket);
  if (socket == kNoSocket) return;
  shutdown(socket, SHUT_WR);
  shutdown(socket, SHUT_RDWR);
  // Read what the peer still had in flight so that the close is orderly;
  // never wait for more, a peer that keeps sending must not hold us.
  char scratch[1024];
  for (int i = 0; i < 64 && recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  close(socket);
}

int TBaseTCPConnection::GetSocket() {
  if (proxy) return proxy->GetSocket();
  return socket_.load();
}

void TBaseTCPConnection::CloseSocket() {
  const int socket = socket_.exchange(kNoSocket);
  if (socket == kNoSocket) return;
  // close() alone does not wake a thread blocked on the socket.
  shutdown(socket, SHUT_RDWR);
  close(socket);
  wake.Fire();
}

void TBaseTCPConnection::Shutdown() {
  shut_down_ = true;
  const int socket = socket_.load();
  if (socket != kNoSocket) shutdown(socket, SHUT_RDWR);
  if (proxy) proxy->Shutdown();
  wake.Fire();
}

void TBaseTCPConnection::ShutdownSend() {
  const int socket = socket_.load();
  if (socket != kNoSocket) shutdown(socket, SHUT_WR);
}

void TBaseTCPConnection::Bind(int port, uint32_t address) {
  TNetAddress local;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&local.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  v4->sin_addr.s_addr = address;
  local.length = sizeof(sockaddr_in);
  Bind(local);
}

void TBaseTCPConnection::Bind(const TNetAddress& address) {
  const int port = address.Port();
  const int socket = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    const int code = WsaCodeFromErrno(errno);
    RAISE_MSG(TCP_BIND_SOCKET, code, SocketErrorText(code));
  }
  // Lets a restarted Talvine listen again while old streams linger in
  // TIME_WAIT; a port with a live listener still fails.
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.Family() == AF_INET6) setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(socket, address.Get(), address.length) < 0) {
    const int code = WsaCodeFromErrno(errno);
    close(socket);
    RAISE_MSG(TCP_BIND_BIND, port, code, SocketErrorText(code));
  }
  if (listen(socket, 5) < 0) {
    const int code = WsaCodeFromErrno(errno);
    close(socket);
    RAISE_MSG(TCP_BIND_LISTEN, port, code, SocketErrorText(code));
  }
  CloseSocket();
  socket_ = socket;
  state = kConnected;
}

int TBaseTCPConnection::LocalPort() const { return LocalAddressOf(socket_.load()).Port(); }

}  // namespace talvine
