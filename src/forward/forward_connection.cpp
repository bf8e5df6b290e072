#include "forward/forward_connection.h"

#include "session/connection_factory.h"

namespace talvine {

std::unique_ptr<TConnection> CreateConnection(THostConfig& host, int screenIndex) {
  std::unique_ptr<TConnection> connection = CreateSessionConnection(host, screenIndex);
  connection->promptReader = nullptr;
  return connection;
}

}  // namespace talvine
