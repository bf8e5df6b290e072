#include "session/emulator_factory.h"

namespace talvine {

std::unique_ptr<TEmulator> CreateEmulator(TConsole& console, const THostConfig& host, int screenIndex) {
  return std::make_unique<TEmulator>(console, host, screenIndex);
}

}  // namespace talvine
