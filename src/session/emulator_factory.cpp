#include "session/emulator_factory.h"

#include "terminal/termcap_emulator.h"

namespace talvine {

std::unique_ptr<TEmulator> CreateEmulator(TConsole& console, const THostConfig& host, int screenIndex) {
  // The VTNT emulator is not part of this build: a TERM of "VTNT" is read
  // from the termcap file like any other.
  return std::make_unique<TTermcapEmulator>(console, host, screenIndex);
}

}  // namespace talvine
