/*
 * Starts a host's classic script and connects it to the emulator. StartOldScript builds a
 * TOldScript from the host's script file or inline text, and returns no hook when there is nothing
 * to run or the script stopped while being built. TextShown passes each shown byte to the script
 * and hands back what it queued. ReadShown writes the reason on the screen once the script stops.
 */
#include "script/old_script_hook.h"

#include "config/host_config.h"
#include "console/console_screen.h"

namespace talvine {

namespace {

void ShowStop(const TOldScript& script, TConsoleScreen& screen) {
  // A script that reached its end leaves ErrorText empty, so nothing is written then.
  if (script.ErrorText().empty()) return;
  screen.WriteText("\r\n" + script.ErrorText() + "\r\n");
}

}  // namespace

std::unique_ptr<TOldScriptHook> StartOldScript(const THostConfig& host, TConsoleScreen& screen) {
  // Every host has a script kind; only a named script is one to run.
  if (host.ScriptText().empty()) return nullptr;
  std::unique_ptr<TOldScript> script;
  if (host.ScriptKind() == kScriptClassicFile)
    script = std::make_unique<TOldScript>(host.ScriptText());
  else if (host.ScriptKind() == kScriptInline)
    script = std::make_unique<TOldScript>(TOldScript::TInline{host.ScriptText()});
  // A script kind that is neither a classic file nor inline text gets no hook.
  if (!script) return nullptr;
  // A file that cannot be opened stops the script in its constructor with kCannotOpen; the reason
  // is shown at once.
  if (!script->IsRunning()) {
    ShowStop(*script, screen);
    return nullptr;
  }
  return std::make_unique<TOldScriptHook>(std::move(script));
}

std::string TOldScriptHook::TextShown(uint8_t byte) {
  script->Feed(&byte, 1);
  // The output is copied and then cleared, so each sent text is returned only once.
  std::string sent = script->Output();
  script->ClearOutput();
  return sent;
}

bool TOldScriptHook::ReadShown(TConsoleScreen& screen) {
  if (script->IsRunning()) return true;
  ShowStop(*script, screen);
  return false;
}

}  // namespace talvine
