// Thin POSIX socket helpers for the transports: error codes in the Windows
// Sockets numbering (the catalogue's texts are keyed by it), IPv4 name
// resolution, and waits that a wake-up descriptor can cut short.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace talvine {

// The value of a socket handle that is not open.
constexpr int kNoSocket = -1;

// Windows Sockets codes the transports report.
enum : int {
  kWsaInterrupted = 10004,
  kWsaNotSocket = 10038,
  kWsaConnectionReset = 10054,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The Windows Sockets code of a system error number; numbers without a
// counterpart are returned unchanged (their text is the "unknown" one).
int WsaCodeFromErrno(int error);
// The code of a getaddrinfo() failure; `error` is errno for EAI_SYSTEM.
int WsaCodeFromResolver(int resolverError, int error);

// `host` as an IPv4 address in network order: a dotted literal is taken as
// it stands, any other name is looked up. Returns 0 or the Windows Sockets
// code of the failure.
int ResolveIPv4(const std::string& host, in_addr* address);

// Waits for `socket` to become readable or `wakeFd` to be signalled, at most
// `milliseconds` (-1: no limit). Either descriptor may be kNoSocket.
struct TSocketWait {
  bool readable = false;
  bool woken = false;
};
TSocketWait WaitSocketOrWake(int socket, int wakeFd, int milliseconds);

// True when `socket` can be read within `microseconds` (a closed or reset
// socket counts as readable: the read reports it).
bool WaitSocketReadable(int socket, int64_t microseconds);

// Connects `socket` to `address`; the wait can be cut short by `wakeFd`.
// Returns 0 or an errno value (EINTR when woken).
int ConnectSocket(int socket, const sockaddr_in& address, int wakeFd);

}  // namespace talvine
