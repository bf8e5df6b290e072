// The host options a screen consults, taken from a session's host record.
#pragma once

#include "config/host_config.h"
#include "console/console_types.h"

namespace talvine {

TScreenOptions ScreenOptionsFrom(const THostConfig& host);

}  // namespace talvine
