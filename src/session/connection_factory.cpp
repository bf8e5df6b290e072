/*
 * Picks the connection class for a host's protocol. It refuses hosts set up to use a SOCKS proxy,
 * and protocols this build does not include, by raising a message.
 */
#include "session/connection_factory.h"

#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"
#include "transport/tcp_connection.h"
#include "transport/telnet_connection.h"

namespace talvine {

std::unique_ptr<TConnection> CreateSessionConnection(THostConfig& host, int screenIndex) {
  // A proxy would carry the connection; without the SOCKS5 client no
  // session may silently bypass it.
  if (!host.SocksAddress().empty()) RAISE_MSG(SESSION_NOT_IN_BUILD, "SOCKS5");
  switch (host.Protocol()) {
    // Each supported connection gets the host's own options and the screen index it reports to.
    case kProtocolRaw: return std::make_unique<TTCPConnection>(&host, screenIndex);
    case kProtocolTelnet: return std::make_unique<TTelnetConnection>(&host, screenIndex);
    case kProtocolSsh: RAISE_MSG(SESSION_NOT_IN_BUILD, "SSH1");
    case kProtocolSsh2: return std::make_unique<TSSH2Connection>(&host, screenIndex);
    case kProtocolSerial: RAISE_MSG(SESSION_NOT_IN_BUILD, "serial");
    case kProtocolFile: RAISE_MSG(SESSION_NOT_IN_BUILD, "file");
    // Protocol values not listed above raise the unknown-protocol message.
    default: RAISE_MSG(SESSION_UNKNOWN_PROTOCOL);
  }
}

}  // namespace talvine
