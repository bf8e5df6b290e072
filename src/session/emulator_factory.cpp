#include "session/emulator_factory.h"

#include "terminal/termcap_emulator.h"
#include "terminal/vtnt_emulator.h"

namespace talvine {

std::unique_ptr<TEmulator> CreateEmulator(TConsole& console, const THostConfig& host, int screenIndex) {
  // Exactly "VTNT": a host that paints its own console.
  if (host.Term() == "VTNT") return std::make_unique<TVTNTEmulator>(console, host, screenIndex);
  return std::make_unique<TTermcapEmulator>(console, host, screenIndex);
}

}  // namespace talvine
