// Thin POSIX socket helpers for the transports: error codes in the Windows
// Sockets numbering (the catalogue's texts are keyed by it) and waits that a
// wake-up descriptor can cut short. Addresses are in net_address.h,
// connecting in socket_connect.h.
#pragma once

#include <cstdint>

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

}  // namespace talvine
