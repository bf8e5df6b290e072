// The emulator a host session puts between its connection and its screen.
#pragma once

#include <memory>

#include "terminal/emulator.h"

namespace talvine {

std::unique_ptr<TEmulator> CreateEmulator(TConsole& console, const THostConfig& host, int screenIndex);

}  // namespace talvine
