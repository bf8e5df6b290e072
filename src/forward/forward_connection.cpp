#include "forward/forward_connection.h"

#include "forward/forward_log.h"
#include "link/connection_factory.h"
#include "ssh/ssh_connection.h"

namespace talvine {

std::unique_ptr<TConnection> CreateConnection(THostConfig& host, int screenIndex) {
  std::unique_ptr<TConnection> connection = CreateSessionConnection(host, screenIndex);
  connection->promptReader = nullptr;
  // What the SSH layer tells the user (a login banner, a cipher warning)
  // goes to the forwarding log: standard error would tear the terminal.
  if (auto* ssh = dynamic_cast<TSSHConnection*>(connection.get()))
    ssh->diagnosticSink = [&host](const std::string& text) { ForwardLog(host, "%s", text.c_str()); };
  return connection;
}

}  // namespace talvine
