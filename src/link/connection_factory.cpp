/*
 * Builds the unconnected connection a host session opens. CreateByProtocol picks the transport
 * class from the host's protocol. CreateSessionConnection then puts every protocol except file and
 * serial through the proxy step, and every protocol through the jump-host step, in that order.
 */
#include "link/connection_factory.h"

#include "foundation/messages.h"
#include "ssh/jump_connection.h"
#include "ssh/ssh1_connection.h"
#include "ssh/ssh2_connection.h"
#include "transport/file_connection.h"
#include "transport/serial_connection.h"
#include "transport/socks5_connection.h"
#include "transport/tcp_connection.h"
#include "transport/telnet_connection.h"

namespace talvine {

namespace {

// Each connection keeps a pointer to `host`, so the host config must outlive it. kProtocolSsh maps
// to the SSH-1 class and kProtocolSsh2 to the SSH-2 class. A protocol with no case here raises
// SESSION_UNKNOWN_PROTOCOL.
std::unique_ptr<TConnection> CreateByProtocol(THostConfig& host, int screenIndex) {
  switch (host.Protocol()) {
    case kProtocolRaw: return std::make_unique<TTCPConnection>(&host, screenIndex);
    case kProtocolTelnet: return std::make_unique<TTelnetConnection>(&host, screenIndex);
    case kProtocolSsh: return std::make_unique<TSSH1Connection>(&host, screenIndex);
    case kProtocolSsh2: return std::make_unique<TSSH2Connection>(&host, screenIndex);
    case kProtocolSerial: return std::make_unique<TSerialConnection>(&host, screenIndex);
    case kProtocolFile: return std::make_unique<TFileConnection>(&host, screenIndex);
    default: RAISE_MSG(SESSION_UNKNOWN_PROTOCOL);
  }
}

}  // namespace

std::unique_ptr<TConnection> CreateSessionConnection(THostConfig& host, int screenIndex) {
  std::unique_ptr<TConnection> connection = CreateByProtocol(host, screenIndex);
  // Lines and files do not go through the network.
  if (host.Protocol() != kProtocolFile && host.Protocol() != kProtocolSerial)
    LeadThroughProxy(*connection, host, screenIndex);
  // ~/.ssh/config's ProxyJump: the jump host's own connection takes the proxy.
  LeadThroughJumpHost(*connection, host, screenIndex);
  return connection;
}


}  // namespace talvine
