// How a terminal emulator runs its host's classic script: started with the
// emulator, fed every byte the host prints as text, and dropped once it
// has stopped. Why a script stopped, other than by reaching its end, is written
// on the session's screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/shown_text_observer.h"
#include "script/old_script.h"

namespace talvine {

class THostConfig;
class TConsoleScreen;

// The script reads the text the emulator shows and answers through it.
class TOldScriptHook : public TShownTextObserver {
 public:
  explicit TOldScriptHook(std::unique_ptr<TOldScript> script) : script(std::move(script)) {}

  // Gives the script one byte; returns what the script sends. A script
  // that has stopped takes no more.
  std::string TextShown(uint8_t byte) override;
  // False once the script has stopped; why it stopped is written on
  // `screen` below what the host printed.
  bool ReadShown(TConsoleScreen& screen) override;

 private:
  std::unique_ptr<TOldScript> script;
};

// The host's classic script (a file or inline text), or none. A script
// file named without a directory is found in the current directory, the
// program home. A script that cannot start says so on `screen`.
std::unique_ptr<TOldScriptHook> StartOldScript(const THostConfig& host, TConsoleScreen& screen);

}  // namespace talvine
