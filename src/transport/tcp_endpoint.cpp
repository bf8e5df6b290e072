/*
 * Builds a TTcpEndpoint from the host options' address, port and keep-alive seconds.
 */
#include "transport/tcp_endpoint.h"

#include "config/host_config.h"

namespace talvine {

TTcpEndpoint TcpEndpointOf(const THostConfig& host) {
  return TTcpEndpoint{host.Address(), host.Port(), host.KeepAlive()};
}

}  // namespace talvine
