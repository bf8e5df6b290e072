// A script engine behind the automation object: it runs a script's text
// with "TA" as a global, then the script's Start handler (a global function
// TA_Start) when the script has one. Errors leave as TException carrying
// the engine's description, or as TScriptStopped once the session has gone.
#pragma once

#include <memory>
#include <string>

#include "script/automation.h"

namespace talvine {

class TScriptEngine {
 public:
  virtual ~TScriptEngine() = default;
  // Runs the script's global code; `name` names the script in errors.
  virtual void Run(const std::string& text, const std::string& name) = 0;
  virtual void FireStart() = 0;
};

// The engine for the file's extension (".js" Duktape, ".lua" Lua, in any
// case); raises the engine-init error for any other.
std::unique_ptr<TScriptEngine> CreateScriptEngine(const std::string& file, TComTalvine& ta);
std::unique_ptr<TScriptEngine> CreateJsEngine(TComTalvine& ta);
std::unique_ptr<TScriptEngine> CreateLuaEngine(TComTalvine& ta);

// What a failed script says: the engine's description, or a fixed text when
// it has none.
[[noreturn]] void RaiseScriptError(const TComTalvine& ta, const char* description);

}  // namespace talvine
