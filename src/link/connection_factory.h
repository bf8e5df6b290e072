// The connection to a host, chosen by its protocol: what a host session
// and a forwarding client open.
#pragma once

#include <memory>

#include "config/host_config.h"
#include "transport/connection.h"

namespace talvine {

// An unconnected connection for `host` (not owned; must outlive it) on the
// session's screen. Protocols whose transport is not part of this build
// raise SESSION_NOT_IN_BUILD; unknown ones SESSION_UNKNOWN_PROTOCOL.
std::unique_ptr<TConnection> CreateSessionConnection(THostConfig& host, int screenIndex);

}  // namespace talvine
