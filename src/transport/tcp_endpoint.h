// What an outgoing TCP connection takes from the host options: where to
// connect and how often to keep an idle stream alive.
#pragma once

#include <string>

namespace talvine {

class THostConfig;

struct TTcpEndpoint {
  std::string host;
  int port = 0;
  int keepAliveSeconds = 0;  // 0: no keep-alives
};

// The address part of ADDRESS, the port (with its protocol default) and
// KEEP_ALIVE.
TTcpEndpoint TcpEndpointOf(const THostConfig& host);

}  // namespace talvine
