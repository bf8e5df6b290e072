// The host session's side of a host script: it starts the script, feeds it
// what the host sends, and carries out what the script asks through TA.
#include "config/host_config.h"
#include "foundation/exception.h"
#include "platform/codepage.h"
#include "script/script_host.h"
#include "session/session.h"

namespace talvine {

void TSession::StartScript() {
  if (host.ScriptKind() != kScriptEngineFile || host.ScriptText().empty()) return;
  script = std::make_unique<TScriptHook>(*this, host.ScriptText());
}

void TSession::FeedScript(const uint8_t* bytes, size_t length) {
  if (!script) return;
  std::string error;
  if (!script->Received(bytes, length, error)) return;
  script.reset();
  // The session goes on without its script.
  if (!error.empty()) WriteScriptLine(error);
}

std::string TSession::ScriptHostBytes(const std::string& text) {
  // A UTF-8 host gets the script's text as it stands.
  if (host.HostUtf8()) return text;
  std::string bytes = TCodePage::FromEnvironment().FromUtf8(text);
  TLockGuard output(output_lock);  // the tables change under it (Alt+C)
  for (char& c : bytes) c = static_cast<char>(emulator->TranslateOutgoing(static_cast<uint8_t>(c)));
  return bytes;
}

void TSession::ScriptSend(const std::string& bytes) { SendText(bytes); }

void TSession::ScriptMessage(const std::string& text) {
  // One line: what would move the cursor elsewhere shows as a blank.
  std::string line = text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // Held back like host output while the close question or the scroll-back
  // view owns the screen; dropped when the session is ending.
  if (!gate.Take()) return;
  try {
    TLockGuard output(output_lock);
    WriteScriptLine(line);
  } catch (...) {
    gate.Give();
    throw;
  }
  gate.Give();
}

void TSession::WriteScriptLine(const std::string& text) {
  {
    TLockGuard console_guard(console.lock);
    TConsoleScreen& s = console.Screen(screen);
    TLockGuard screen_guard(s.lock);
    std::string shown;
    for (char c : WrapText(TCodePage::FromEnvironment().FromUtf8(text), s.GetSize().first)) {
      if (c == '\n') shown += '\r';
      shown += c;
    }
    s.WriteText((s.CursorX() > 0 ? "\r\n" : "") + shown + "\r\n");
  }
  Refresh();
}

}  // namespace talvine
