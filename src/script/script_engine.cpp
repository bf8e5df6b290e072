#include "script/script_engine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/exception.h"

namespace talvine {

std::unique_ptr<TScriptEngine> CreateScriptEngine(const std::string& file, TComTalvine& ta) {
  std::string extension = std::filesystem::path(file).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".js") return CreateJsEngine(ta);
  if (extension == ".lua") return CreateLuaEngine(ta);
  RaiseError("TActiveScripter::TActiveScripter. Can not init script engine.");
}

void RaiseScriptError(const TComTalvine& ta, const char* description) {
  // Once the session has gone the error is the stop itself; nobody is left
  // to read it.
  if (ta.Stopped()) throw TScriptStopped();
  RaiseError("%s", description && *description ? description : "no description");
}

}  // namespace talvine
