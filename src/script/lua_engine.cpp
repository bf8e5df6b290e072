// Lua 5.4 behind "TA". The script gets the base functions and the string,
// table, math, utf8 and coroutine libraries, nothing that reaches files,
// programs or native modules: no io, os, package, require, dofile or
// loadfile; load takes source text only, print writes on the session's
// screen. No coroutine.close either: Lua 5.4.4 overflows the C stack when
// closes nest deeply. What the interpreter allocates is bounded.
#include <lua.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "script/script_engine.h"
#include "script/script_memory.h"

namespace talvine {
namespace {

// How many instructions run between two looks at whether the session has
// gone.
constexpr int kInterruptCount = 1000;
constexpr const char* kStoppedText = "the session has ended";

TComTalvine& TaOf(lua_State* L) { return **static_cast<TComTalvine**>(lua_getextraspace(L)); }

// Methods may be called as TA.Wait(...) or TA:Wait(...).
int FirstArgument(lua_State* L) {
  lua_getglobal(L, "TA");
  const bool self = lua_gettop(L) > 1 && lua_rawequal(L, 1, -1);
  lua_pop(L, 1);
  return self ? 2 : 1;
}

std::string TextArgument(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return std::string(text, length);
}

// Runs one call into TA; its failure becomes a Lua error.
template <typename Call>
int CallTa(lua_State* L, Call call) {
  std::string error;
  try {
    return call(TaOf(L));
  } catch (const TException& e) {
    error = e.text;
  } catch (const TScriptStopped&) {
    error = kStoppedText;
  }
  return luaL_error(L, "%s", error.c_str());
}

// Msg and Send: one text, no result.
int TextCall(lua_State* L, void (TComTalvine::*method)(const std::string&)) {
  const std::string text = TextArgument(L, FirstArgument(L));
  return CallTa(L, [&](TComTalvine& ta) {
    (ta.*method)(text);
    return 0;
  });
}

int LuaMsg(lua_State* L) { return TextCall(L, &TComTalvine::Msg); }
int LuaSend(lua_State* L) { return TextCall(L, &TComTalvine::Send); }

int LuaPrint(lua_State* L) {
  std::string line;
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) line += '\t';
    size_t length = 0;
    const char* text = luaL_tolstring(L, i, &length);
    line.append(text, length);
    lua_pop(L, 1);
  }
  return CallTa(L, [&](TComTalvine& ta) {
    ta.Msg(line);
    return 0;
  });
}

int LuaWait(lua_State* L) {
  const int first = FirstArgument(L);
  const int timeout = static_cast<int>(luaL_checkinteger(L, first));
  std::vector<std::string> strings;
  for (int i = 1; i <= TComTalvine::kMaxWaitStrings; ++i) strings.push_back(TextArgument(L, first + i));
  return CallTa(L, [&](TComTalvine& ta) {
    lua_pushinteger(L, ta.Wait(timeout, strings));
    return 1;
  });
}

int LuaSleep(lua_State* L) {
  const int millis = static_cast<int>(luaL_checkinteger(L, FirstArgument(L)));
  return CallTa(L, [&](TComTalvine& ta) {
    ta.Sleep(millis);
    return 0;
  });
}

// The script runs as a coroutine, so that a stop can leave it by a yield,
// which no pcall inside the script can catch; where it cannot yield, the
// stop is an error.
void Interrupt(lua_State* L, lua_Debug*) {
  if (!TaOf(L).Stopped()) return;
  if (lua_isyieldable(L)) {
    lua_yield(L, 0);
    return;
  }
  luaL_error(L, "%s", kStoppedText);
}

void* Allocate(void* memory, void* block, size_t old_size, size_t new_size) {
  auto& counted = *static_cast<TScriptMemory*>(memory);
  // Without a block the old size names the kind of object, not a size.
  if (!block) old_size = 0;
  if (new_size == 0) {
    std::free(block);
    counted.Release(old_size);
    return nullptr;
  }
  if (!counted.Resize(old_size, new_size)) return nullptr;
  void* moved = std::realloc(block, new_size);
  if (!moved) counted.Resize(new_size, old_size);
  return moved;
}

// An error outside every protected call (memory running out while the
// engine is driven from here) leaves as an exception instead of aborting.
int Panic(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  RaiseError("%s", text ? text : "no description");
}

// Replaces the loader with one that refuses precompiled chunks, which can
// crash the interpreter.
constexpr const char* kSafeLoad =
    "local load = load\n"
    "_G.load = function(chunk, name, mode, env) return load(chunk, name, 't', env) end\n";

class TLuaEngine : public TScriptEngine {
 public:
  explicit TLuaEngine(TComTalvine& ta) : ta(ta), L(lua_newstate(Allocate, &memory)) {
    if (!L) RaiseError("TActiveScripter::TActiveScripter. Can not init script engine.");
    lua_atpanic(L, Panic);
    *static_cast<TComTalvine**>(lua_getextraspace(L)) = &ta;
    OpenLibraries();
    RegisterTa();
    lua_sethook(L, Interrupt, LUA_MASKCOUNT, kInterruptCount);
  }
  ~TLuaEngine() override { lua_close(L); }

  void Run(const std::string& text, const std::string& name) override {
    const std::string chunk = "@" + name;
    if (luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), "t") != LUA_OK) Fail(L);
    Call();
  }

  void FireStart() override {
    // Raw: a metamethod of the script's could raise outside any protection.
    lua_pushglobaltable(L);
    lua_pushliteral(L, "TA_Start");
    const int type = lua_rawget(L, -2);
    lua_remove(L, -2);
    if (type != LUA_TFUNCTION) {
      lua_pop(L, 1);
      return;
    }
    Call();
  }

 private:
  void OpenLibraries() {
    const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},        {LUA_STRLIBNAME, luaopen_string},
                                  {LUA_TABLIBNAME, luaopen_table},  {LUA_MATHLIBNAME, luaopen_math},
                                  {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine}};
    for (const luaL_Reg& library : libraries) {
      luaL_requiref(L, library.name, library.func, 1);
      lua_pop(L, 1);
    }
    for (const char* name : {"dofile", "loadfile", "require", "warn"}) {
      lua_pushnil(L);
      lua_setglobal(L, name);
    }
    lua_getglobal(L, LUA_COLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "close");
    lua_pop(L, 1);
    lua_pushcfunction(L, LuaPrint);
    lua_setglobal(L, "print");
    if (luaL_loadstring(L, kSafeLoad) != LUA_OK) Fail(L);
    Call();
  }

  void RegisterTa() {
    const luaL_Reg methods[] = {
        {"Msg", LuaMsg}, {"Wait", LuaWait}, {"Send", LuaSend}, {"Sleep", LuaSleep}, {nullptr, nullptr}};
    luaL_newlib(L, methods);
    lua_pushinteger(L, ta.SessionCount());
    lua_setfield(L, -2, "SessionCount");
    lua_setglobal(L, "TA");
  }

  // Runs the function on the stack as a coroutine (which carries the
  // interrupt hook along). A yield out of it ends the script.
  void Call() {
    lua_State* co = lua_newthread(L);
    lua_rotate(L, -2, 1);
    lua_xmove(L, co, 1);
    int results = 0;
    const int status = lua_resume(co, L, 0, &results);
    if (status != LUA_OK && status != LUA_YIELD) Fail(co);
    lua_pop(L, 1);
    if (ta.Stopped()) throw TScriptStopped();
  }

  // Raises the error on top of `from` (a coroutine left on L's stack, or L).
  [[noreturn]] void Fail(lua_State* from) {
    const char* description = lua_tostring(from, -1);
    const std::string text = description ? description : "";
    lua_settop(L, 0);
    if (memory.LimitReached() && !ta.Stopped()) RaiseScriptMemoryError(memory, text.c_str());
    RaiseScriptError(ta, text.c_str());
  }

  TComTalvine& ta;
  TScriptMemory memory;
  lua_State* L;
};

}  // namespace

std::unique_ptr<TScriptEngine> CreateLuaEngine(TComTalvine& ta) { return std::make_unique<TLuaEngine>(ta); }

}  // namespace talvine
