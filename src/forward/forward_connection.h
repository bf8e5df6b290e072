// The outgoing connection of a forwarding client, made by the section's
// protocol. It has no one to ask: the section must carry all the login
// needs, and questions of trust (host keys) are refused.
#pragma once

#include <memory>

#include "config/host_config.h"
#include "transport/connection.h"

namespace talvine {

std::unique_ptr<TConnection> CreateConnection(THostConfig& host, int screenIndex);

}  // namespace talvine
