#include "session/emulator_factory.h"

#include "console/console.h"
#include "script/old_script_hook.h"
#include "terminal/termcap_emulator.h"
#include "terminal/vtnt_emulator.h"

namespace talvine {

std::unique_ptr<TEmulator> CreateEmulator(TConsole& console, const THostConfig& host, int screenIndex) {
  // Exactly "VTNT": a host that paints its own console.
  if (host.Term() == "VTNT") return std::make_unique<TVTNTEmulator>(console, host, screenIndex);
  auto emulator = std::make_unique<TTermcapEmulator>(console, host, screenIndex);
  // The host's classic script reads what the emulator shows.
  if (auto script = StartOldScript(host, console.Screen(screenIndex)))
    emulator->SetShownTextObserver(std::move(script));
  return emulator;
}

}  // namespace talvine
