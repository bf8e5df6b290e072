// Both engines behind TA: the same scripts, once in JavaScript and once in
// Lua, see the same object, report errors with the engine's description,
// reach nothing outside TA, and end when the session lets go of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <thread>

#include "peers/ssh_peers.h"
#include "script/script_host.h"
#include "script_fixture.h"

namespace talvine::test {
namespace {

using namespace std::chrono_literals;

struct TLanguage {
  const char* extension;
  // Each script below in this language.
  const char* start_after_global;
  const char* wait_and_send;
  const char* syntax_error;
  const char* endless_loop;
  const char* stubborn_loop;  // catches every error it meets
  const char* sleeping_loop;
  const char* endless_allocation;  // far more than the memory limit
  const char* start_lookup_raises;  // looking TA_Start up runs the script's code, which raises
};

const TLanguage kLanguages[] = {
    {".js",
     "TA.Msg('global ' + TA.SessionCount);\n"
     "function TA_Start() { TA.Msg('start'); }\n"
     "TA.Msg('global end');\n",
     "var found = TA.Wait(5000, 'login:', 'Password:');\n"
     "TA.Send('found ' + found + '\\r');\n"
     "TA.Msg(String(TA.Wait(0, 'nothing')));\n",
     "TA.Msg('never';\n",
     "while (true) {}\n",
     "for (;;) { try { while (true) {} } catch (e) {} }\n",
     "while (true) TA.Sleep(100);\n",
     "var kept = [], s = 'x';\n"
     "while (s.length < (1 << 20)) s += s;\n"
     "for (var i = 0; i < 512; i++) kept.push(s + i);\n",
     "Object.defineProperty(this, 'TA_Start', { get: function () { throw new Error('no start here'); } });\n"},
    {".lua",
     "TA.Msg('global ' .. TA.SessionCount)\n"
     "function TA_Start() TA:Msg('start') end\n"
     "TA.Msg('global end')\n",
     "local found = TA.Wait(5000, 'login:', 'Password:')\n"
     "TA:Send('found ' .. found .. '\\r')\n"
     "TA.Msg(tostring(TA:Wait(0, 'nothing')))\n",
     "TA.Msg('never'\n",
     "while true do end\n",
     "while true do pcall(function() while true do end end) end\n",
     "while true do TA.Sleep(100) end\n",
     "local kept, s = {}, string.rep('x', 1 << 20)\n"
     "for i = 1, 512 do kept[i] = s .. i end\n",
     "setmetatable(_G, { __index = function(_, name) error('no global ' .. name) end })\n"},
};

void PrintTo(const TLanguage& language, std::ostream* os) { *os << language.extension; }

class EngineTest : public ScriptTest, public ::testing::WithParamInterface<TLanguage> {
 protected:
  std::string Script(const char* text) { return WriteScript(std::string("script") + GetParam().extension, text); }
};

TEST_P(EngineTest, StartHandlerRunsAfterTheGlobalCode) {
  EXPECT_EQ(RunScript(Script(GetParam().start_after_global)), "");
  EXPECT_EQ(target.Messages(), (std::vector<std::string>{"global 666", "global end", "start"}));
}

TEST_P(EngineTest, WaitResultAndSendReachTheScript) {
  Feed("Password: ");
  EXPECT_EQ(RunScript(Script(GetParam().wait_and_send)), "");
  EXPECT_EQ(target.Sent(), "found 2\r");
  EXPECT_EQ(target.Messages(), std::vector<std::string>{"0"});
}

TEST_P(EngineTest, SyntaxErrorGivesTheEnginesDescription) {
  const std::string error = RunScript(Script(GetParam().syntax_error));
  EXPECT_NE(error, "");
  EXPECT_NE(error, "no description");
  EXPECT_TRUE(error.find("SyntaxError") != std::string::npos || error.find("expected") != std::string::npos) << error;
  EXPECT_TRUE(target.Messages().empty());
}

// The session lets go while the script loops: it ends, also inside a call
// into TA.
TEST_P(EngineTest, LoopsEndWhenTheSessionLetsGo) {
  for (const char* text : {GetParam().endless_loop, GetParam().sleeping_loop}) {
    SCOPED_TRACE(text);
    auto running = std::async(std::launch::async, [&, file = Script(text)] { return RunScript(file); });
    EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
    ta->Detach();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    EXPECT_THROW(running.get(), TScriptStopped);
    ta = std::make_shared<TComTalvine>(target);
  }
}

TEST_P(EngineTest, ScriptThatCatchesEveryErrorStillEnds) {
  TScriptStartThread thread(ta, Script(GetParam().stubborn_loop));
  thread.Start();
  ASSERT_EQ(thread.started.Wait(10000), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(thread.HasEnded());
  ta->Detach();
  ASSERT_TRUE(WaitFor([&] { return thread.HasEnded(); }));
  EXPECT_EQ(thread.ErrorText(), "");
}

// A script that allocates without end is stopped at the limit with an
// error that says so, and the next script runs as usual.
TEST_P(EngineTest, AllocatingWithoutEndStopsAtTheMemoryLimit) {
  const std::string error = RunScript(Script(GetParam().endless_allocation));
  EXPECT_NE(error.find("Script stopped: it needs more than 64 MB of memory"), std::string::npos) << error;
  EXPECT_EQ(RunScript(Script(GetParam().start_after_global)), "");
}

// Whatever the script makes of its globals, looking for its Start handler
// never ends the process.
TEST_P(EngineTest, StartHandlerLookupSurvivesTheScriptsGlobals) {
  const std::string error = RunScript(Script(GetParam().start_lookup_raises));
  EXPECT_TRUE(error.empty() || error.find("no start here") != std::string::npos) << error;
  EXPECT_EQ(RunScript(Script(GetParam().start_after_global)), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, EngineTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<TLanguage>& info) {
                           return std::string(info.param.extension + 1);
                         });

// Lua scripts get no way to files, programs or native code.
TEST_F(ScriptTest, LuaReachesNothingOutsideTa) {
  const std::string error = RunScript(WriteScript("sandbox.lua",
      "for _, name in ipairs({'io', 'os', 'package', 'require', 'dofile', 'loadfile', 'debug', 'warn'}) do\n"
      "  if _G[name] ~= nil then TA.Msg('present: ' .. name) end\n"
      "end\n"
      "local ok = load(string.dump(function() end))\n"
      "TA.Msg(ok and 'binary loaded' or 'binary refused')\n"
      "TA.Msg(load('return 1 + 1')())\n"
      "print('printed', 3)\n"));
  EXPECT_EQ(error, "");
  EXPECT_EQ(target.Messages(), (std::vector<std::string>{"binary refused", "2", "printed\t3"}));
}

// Lua 5.4.4 overflows the C stack when coroutine.close nests deeply (and
// the process dies): scripts have no coroutine.close, and the nesting that
// remains through coroutine.wrap ends with Lua's own error.
TEST_F(ScriptTest, DeeplyNestedCoroutineClosesEndWithAnError) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"close.lua",
       "local coro = false\n"
       "for i = 1, 20000 do\n"
       "  local previous = coro\n"
       "  coro = coroutine.create(function()\n"
       "    local cc <close> = setmetatable({}, { __close = function()\n"
       "      if previous then assert(coroutine.close(previous)) end\n"
       "    end })\n"
       "    coroutine.yield()\n"
       "  end)\n"
       "  assert(coroutine.resume(coro))\n"
       "end\n"
       "coroutine.close(coro)\n",
       "'close'"},
      {"wrap.lua",
       "local coro = false\n"
       "for i = 1, 20000 do\n"
       "  local previous = coro\n"
       "  coro = coroutine.wrap(function()\n"
       "    local cc <close> = setmetatable({}, { __close = function()\n"
       "      if previous then previous() end\n"
       "    end })\n"
       "    coroutine.yield()\n"
       "    error('ends here')\n"
       "  end)\n"
       "  coro()\n"
       "end\n"
       "coro()\n",
       "stack overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = RunScript(WriteScript(c.name, c.text));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(ScriptTest, JavaScriptHasNoModuleLoader) {
  EXPECT_EQ(RunScript(WriteScript("sandbox.js", "TA.Msg(typeof require + ' ' + typeof print);\n")), "");
  EXPECT_EQ(target.Messages(), std::vector<std::string>{"undefined undefined"});
}

TEST_F(ScriptTest, UnknownExtensionAndUnreadableFileFailWithTheirTexts) {
  const struct {
    std::string file, error;
  } cases[] = {
      {WriteScript("script.vbs", "TA.Msg \"x\"\n"), "TActiveScripter::TActiveScripter. Can not init script engine."},
      {dir + "/missing.js", "TActiveScripter::Run. Can not start script."},
      {dir + "/folder.js", "TActiveScripter::Run. Can not start script."},
  };
  std::filesystem::create_directory(dir + "/folder.js");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TScriptStartThread thread(ta, c.file);
    thread.Start();
    EXPECT_EQ(thread.started.Wait(10000), 0);
    ASSERT_TRUE(WaitFor([&] { return thread.HasEnded(); }));
    EXPECT_EQ(thread.ErrorText(), c.error);
  }
}

}  // namespace
}  // namespace talvine::test
