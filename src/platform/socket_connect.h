// Connecting to a host that has several addresses: they are tried in the
// order given, each next attempt starting when the one before fails or has
// not answered within the attempt delay (RFC 8305's connection attempt
// delay, in its simple form); the first to connect wins.
#pragma once

#include <vector>

#include "platform/net_address.h"
#include "platform/socket_ops.h"

namespace talvine {

// RFC 8305 recommends 250 ms.
constexpr int kConnectAttemptDelayMs = 250;

struct TConnectResult {
  int socket = kNoSocket;  // connected and blocking; the caller owns it
  // The errno of the attempt that failed last (EINTR when woken); 0 on
  // success.
  int error = 0;
  // The last failure was making the socket, not connecting it.
  bool socketFailed = false;
  TNetAddress address;  // the winner's
};

// Tries `addresses` until one connects; the others are closed. `wakeFd`
// (kNoSocket: none) cuts every wait short.
TConnectResult ConnectToAny(const std::vector<TNetAddress>& addresses, int wakeFd,
                            int attemptDelayMs = kConnectAttemptDelayMs);

}  // namespace talvine
