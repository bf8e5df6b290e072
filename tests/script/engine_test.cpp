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
     "while (true) TA.Sleep(100);\n"},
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
     "while true do TA.Sleep(100) end\n"},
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
