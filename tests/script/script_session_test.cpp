// Host scripts in a real session: they log in through a host's dialogue,
// run a command, report their errors on the session's screen when the host
// sends data, and a script that never ends does not keep the session from
// closing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>

#include "config/config_file.h"
#include "config/global_config.h"
#include "config/host_config.h"
#include "peers/line_peers.h"
#include "peers/ssh_peers.h"
#include "session/session.h"
#include "session/session_fixture.h"
#include "transport/loopback_peer.h"

namespace talvine::test {
namespace {

// A login dialogue in front of a shell, as a small host might have it.
constexpr const char* kLoginDialogue =
    "printf 'login: '\n"
    "read user\n"
    "stty -echo\n"
    "printf 'Password: '\n"
    "read pass\n"
    "stty echo\n"
    "echo\n"
    "if [ \"$user\" = scripter ] && [ \"$pass\" = 'S3cret!' ]; then\n"
    "  echo \"Welcome, $user\"\n"
    "  PS1='$ ' exec /bin/sh -i\n"
    "fi\n"
    "echo 'Login incorrect'\n"
    "sleep 5\n";

constexpr const char* kJsLogin =
    "if (TA.Wait(60000, 'login:') != 1) throw new Error('no login prompt');\n"
    "TA.Send('scripter\\r');\n"
    "TA.Wait(60000, 'Password:');\n"
    "TA.Send('S3cret!\\r');\n"
    "if (TA.Wait(60000, 'Login incorrect', '$ ') != 2) throw new Error('not logged in');\n"
    "TA.Send('echo $((6*7))-done\\r');\n"
    "TA.Msg('logged in by script');\n";

constexpr const char* kLuaLogin =
    "if TA:Wait(60000, 'login:') ~= 1 then error('no login prompt') end\n"
    "TA:Send('scripter\\r')\n"
    "TA:Wait(60000, 'Password:')\n"
    "TA:Send('S3cret!\\r')\n"
    "if TA:Wait(60000, 'Login incorrect', '$ ') ~= 2 then error('not logged in') end\n"
    "TA:Send('echo $((6*7))-done\\r')\n"
    "TA.Msg('logged in by script')\n";

class ScriptSessionTest : public SessionTest {
 protected:
  ScriptSessionTest() : dir(MakeTempDir("talvine-script-session")) {}
  ~ScriptSessionTest() override {
    if (session && !session->HasEnded()) session->RequestEnd();
    WaitUntil([&] { return !session || session->HasEnded(); });
    RemoveTree(dir);
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The default host runs `text` as the script file `name`.
  void UseScript(const std::string& name, const std::string& text) {
    GlobalConfig().DefaultHost().SetScript(kScriptEngineFile, WriteFile(name, text));
  }
  void Start(const std::string& host) {
    session = std::make_unique<TSession>(console, host, screen);
    session->Start();
  }
  void Send(TInputRecord r) { session->HandleInput(r); }
  // A blank screen for the next session.
  void NewScreen() {
    console.FreeScreen(screen);
    screen = console.AllocScreen();
    console.ActivateScreen(screen);
  }
  static std::string Raw(int port) { return "raw:127.0.0.1:" + std::to_string(port); }
  // A host that says something every 50 ms until the session goes.
  // Ticks until the session closes the line (ten minutes at most): a script
  // that fills its memory slowly under a sanitizer must still see the host talk.
  int ServeTicks() {
    peer = std::make_unique<TLoopbackPeer>([](int s) {
      for (int i = 0; i < 12000 && send(s, "tick\r\n", 6, MSG_NOSIGNAL) == 6; ++i) usleep(50000);
    });
    return peer->Port();
  }

  std::string dir;
  std::unique_ptr<TLoopbackPeer> peer;
  std::unique_ptr<TSession> session;
};

struct TLoginCase {
  const char* name;
  const char* script;
};

void PrintTo(const TLoginCase& c, std::ostream* os) { *os << c.name; }

class ScriptLoginTest : public ScriptSessionTest, public ::testing::WithParamInterface<TLoginCase> {};

TEST_P(ScriptLoginTest, ScriptLogsInThroughTheHostsDialogueAndRunsACommand) {
  TShellHostPeer host("/bin/sh " + WriteFile("login.sh", kLoginDialogue));
  UseScript(GetParam().name, GetParam().script);
  Start(Raw(host.Port()));
  EXPECT_TRUE(WaitForText("Welcome, scripter")) << ScreenText();
  EXPECT_TRUE(WaitForText("42-done")) << ScreenText();
  EXPECT_TRUE(WaitForText("logged in by script")) << ScreenText();
  EXPECT_EQ(ScreenText().find("S3cret"), std::string::npos) << ScreenText();
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptLoginTest,
                         ::testing::Values(TLoginCase{"login.js", kJsLogin}, TLoginCase{"login.lua", kLuaLogin}),
                         [](const ::testing::TestParamInfo<TLoginCase>& info) {
                           return std::string(std::filesystem::path(info.param.name).extension()).substr(1);
                         });

// The stock sshd: the password comes from the host's options, the script
// waits for the shell's prompt.
TEST_F(ScriptSessionTest, ScriptRunsACommandOverSsh) {
  EnsureTestUser();
  TSshdPeer sshd({}, TSshdSetup::kStock);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // the host key is remembered here
  const std::string script = WriteFile("prompt.js",
                                       "if (TA.Wait(20000, '$ ') == 1) TA.Send('echo script-$((3+4))-ran\\r');\n");
  LoadConfigText(std::string("DEFINE_HOST stock {\nADDRESS = ssh2:") + kSshTestUser + "@127.0.0.1:" +
                     std::to_string(sshd.Port()) + "\nSSH_AUTH = pwd:" + kSshTestPassword + "\nSCRIPT = " + script +
                     "\n}\n",
                 "test.ini");
  Start("stock");
  if (WaitForText("(yes/no)")) {
    for (char c : std::string("yes\r")) Send(Char(c));
  }
  EXPECT_TRUE(WaitForText("script-7-ran")) << ScreenText();
  session->RequestEnd();
  EXPECT_TRUE(WaitUntil([&] { return session->HasEnded(); }));
  std::filesystem::current_path(before);
}

// What a failed script says shows once the host sends data, and the session
// goes on.
TEST_F(ScriptSessionTest, ScriptErrorsShowWhenTheHostSendsData) {
  const struct {
    const char* name;
    const char* text;
    const char* shown;
  } cases[] = {
      {"broken.js", "TA.Msg('never';\n", "SyntaxError"},
      {"broken.lua", "TA.Msg('never'\n", "expected"},
      {"failing.lua", "error('gave up here')\n", "gave up here"},
      {"script.vbs", "TA.Msg \"x\"\n", "Can not init script"},
      // Past the memory limit, and what crashed Lua 5.4.4 before.
      {"hungry.js", "var kept = [], s = 'x'; while (s.length < (1 << 20)) s += s;\n"
                    "for (var i = 0; i < 512; i++) kept.push(s + i);\n", "needs more than 64 MB"},
      {"hungry.lua", "local kept, s = {}, string.rep('x', 1 << 20)\nfor i = 1, 512 do kept[i] = s .. i end\n",
       "needs more than 64 MB"},
      {"nested.lua",
       "local coro = false\n"
       "for i = 1, 20000 do\n"
       "  local previous = coro\n"
       "  coro = coroutine.create(function()\n"
       "    local cc <close> = setmetatable({}, { __close = function()\n"
       "      if previous then coroutine.close(previous) end\n"
       "    end })\n"
       "    coroutine.yield()\n"
       "  end)\n"
       "  coroutine.resume(coro)\n"
       "end\n"
       "coroutine.close(coro)\n",
       "'close'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseScript(c.name, c.text);
    Start(Raw(ServeTicks()));
    EXPECT_TRUE(WaitForText(c.shown)) << ScreenText();
    EXPECT_EQ(ScreenText().find("never"), std::string::npos);
    EXPECT_EQ(ScreenText().find("Exception."), std::string::npos) << ScreenText();
    EXPECT_FALSE(session->HasEnded());
    session->RequestEnd();
    ASSERT_TRUE(WaitUntil([&] { return session->HasEnded(); }));
    peer.reset();
    NewScreen();
  }
}

// Alt+X then Y closes a session whose script never ends, whether it spins,
// catches every error, or waits in TA.
TEST_F(ScriptSessionTest, AltXClosesASessionWhoseScriptNeverEnds) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"spin.js", "TA.Msg('spinning');\nwhile (true) {}\n"},
      {"stubborn.js", "TA.Msg('spinning');\nfor (;;) { try { while (true) {} } catch (e) {} }\n"},
      {"waits.js", "TA.Msg('spinning');\nwhile (true) TA.Wait(100000, 'never');\n"},
      {"spin.lua", "TA.Msg('spinning')\nwhile true do end\n"},
      {"stubborn.lua", "TA.Msg('spinning')\nwhile true do pcall(function() while true do end end) end\n"},
      {"sleeps.lua", "TA.Msg('spinning')\nwhile true do TA.Sleep(100000) end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseScript(c.name, c.text);
    Start(Raw(ServeTicks()));
    ASSERT_TRUE(WaitForText("spinning")) << ScreenText();
    Send(Key('X', 'x', LEFT_ALT_PRESSED));
    Send(Key('Y', 'y'));
    EXPECT_TRUE(session->EndRequested());
    ASSERT_TRUE(WaitUntil([&] { return session->HasEnded(); }));
    session.reset();
    peer.reset();
    NewScreen();
  }
}

}  // namespace
}  // namespace talvine::test
