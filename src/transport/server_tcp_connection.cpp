#include "transport/server_tcp_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "foundation/messages.h"
#include "transport/socket_error_text.h"
#include "transport/tcp_connection.h"

namespace talvine {

std::unique_ptr<TTCPConnection> TServerTCPConnection::Accept() {
  peerAddress = sockaddr_in{};
  int client;
  int error;
  do {
    socklen_t length = sizeof peerAddress;
    const int socket = Socket();
    if (socket == kNoSocket) {
      error = EBADF;
      break;
    }
    client = accept4(socket, reinterpret_cast<sockaddr*>(&peerAddress), &length, SOCK_CLOEXEC);
    error = client < 0 ? errno : 0;
    // A peer that gave up before we took it is not the listener's failure.
  } while (error == EINTR || error == ECONNABORTED);
  if (error != 0) {
    peerAddress = sockaddr_in{};
    // A shut-down or closed listener reports "not a socket" however the
    // system phrases it.
    const int code = IsShutDown() || Socket() == kNoSocket ? kWsaNotSocket : WsaCodeFromErrno(error);
    RAISE_MSG(TCP_ACCEPT, code, SocketErrorText(code));
  }
  return std::make_unique<TTCPConnection>(hostConfig, screenIndex, client);
}

}  // namespace talvine
