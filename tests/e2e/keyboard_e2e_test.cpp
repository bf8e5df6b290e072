// The keyboard in a tmux pane against the stock sshd: every typed
// character reaches the host, extended key reports and Esc timing keep Esc
// and Alt apart, Alt and Ctrl keys Talvine does not use reach the host as
// xterm sends them, prompts cancel, and the quit key ends Talvine cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

constexpr char kReady[] = "Press Esc to quit, or Alt+A";
// Reads `count` raw bytes on the host and shows them in hex, then "=got".
// Once the host reads raw it shows "raw-`label`", which the command line
// itself never shows.
std::string RawBytesCommand(int count, const std::string& label) {
  return "stty raw -echo; printf 'raw-%s\\r\\n' " + label + "; dd bs=1 count=" + std::to_string(count) +
         " 2>/dev/null | od -An -tx1 | tr -d ' \\n'; stty sane; echo =got";
}

class KeyboardEndToEnd : public ::testing::Test {
 protected:
  KeyboardEndToEnd() : peer({"SetEnv=LC_ALL=C.UTF-8"}, TSshdSetup::kStock), pane("talvine-keyboard-e2e") {}

  // The host speaks UTF-8 unless `host_config` says otherwise; the console
  // code page is CP866 for hosts on the recoding tables.
  void Start(const std::string& extra_config = "", const std::string& host_config = "HOST_CHARSET = utf-8\n") {
    home = talvine::e2e::StartTalvineWithConfig(pane, "talvine-keyboard-e2e",
                                                "TERM = xterm\n" + host_config + extra_config, 100, 30,
                                                "TALVINE_CODEPAGE=866 LC_ALL=C.UTF-8 ");
  }
  std::string Address() const {
    return "ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port());
  }
  // Alt+A, the address, the host key (first time), the password, a prompt.
  void Login() {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(Address());
    ASSERT_TRUE(pane.WaitUntil([](const std::string& s) {
      return s.find("(yes/no)?") != std::string::npos || s.find("'s password:") != std::string::npos;
    })) << pane.Capture();
    if (pane.Capture().find("(yes/no)?") != std::string::npos) pane.Line("yes");
    ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
    pane.Line(kSshTestPassword);
    pane.Line("clear; PS1='ready> '");
    // The prompt after the clear, not the command line that set it.
    ASSERT_TRUE(pane.WaitUntil([](const std::string& s) {
      return s.find("PS1") == std::string::npos && s.find("ready>") != std::string::npos;
    })) << pane.Capture();
  }
  void Finish() {
    pane.Line("exit");
    ASSERT_TRUE(pane.WaitFor(kReady)) << pane.Capture();
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  }

  TSshdPeer peer;
  TTmuxPane pane;
  std::string home;
};

// What a host receives for the typed 'é中😀Ж', by how it reads text.
struct TCharsetCase {
  const char* name;
  const char* host_config;
  const char* bytes;  // in hex
};
void PrintTo(const TCharsetCase& c, std::ostream* os) { *os << c.name; }

class KeyboardCharsets : public KeyboardEndToEnd, public ::testing::WithParamInterface<TCharsetCase> {};

TEST_P(KeyboardCharsets, EveryTypedCharacterTheHostCanReadReachesIt) {
  Start("", GetParam().host_config);
  Login();
  // The hex between "sent:" and ":end", which the command line never shows.
  pane.Line("read -r w; echo \"sent:$(printf '%s' \"$w\" | od -An -tx1 | tr -d ' \\n'):end\"");
  talvine::e2e::Run(pane.Command() + " send-keys -t e2e -l " + Quote("é中😀Ж"));
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitFor("sent:" + std::string(GetParam().bytes) + ":end")) << pane.Capture();
  Finish();
}

// Only Ж is in CP866; a tables host gets it through the outgoing table.
INSTANTIATE_TEST_SUITE_P(
    Hosts, KeyboardCharsets,
    ::testing::Values(TCharsetCase{"Utf8", "HOST_CHARSET = utf-8\n", "c3a9e4b8adf09f9880d096"},
                      TCharsetCase{"Cp866", "HOST_CHARSET = tables\nOUTGOING_RECODE_TABLE = null\n", "86"},
                      TCharsetCase{"Koi8r", "HOST_CHARSET = tables\nOUTGOING_RECODE_TABLE = alt_koi8r\n", "f6"},
                      TCharsetCase{"Cp1251", "HOST_CHARSET = tables\nOUTGOING_RECODE_TABLE = alt_win\n", "c6"}),
    [](const ::testing::TestParamInfo<TCharsetCase>& info) { return std::string(info.param.name); });

TEST_F(KeyboardEndToEnd, ExtendedReportsAndEscTimingKeepEscAndAltApart) {
  Start();
  Login();
  // kitty's Esc and modifyOtherKeys' Esc, each followed by a letter Talvine
  // would take with Alt; then kitty's Alt+b, which Talvine does not use.
  pane.Line(RawBytesCommand(6, "reports"));
  ASSERT_TRUE(pane.WaitFor("raw-reports")) << pane.Capture();
  pane.Bytes("\x1b[27ux\x1b[27;1;27~n\x1b[98;3u");
  EXPECT_TRUE(pane.WaitFor("1b781b6e1b62=got")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("Close this session"), std::string::npos);

  // Plain tmux: Esc, then x 25 ms later, are two keys for the host.
  pane.Line("clear; " + RawBytesCommand(2, "timing"));
  ASSERT_TRUE(pane.WaitFor("raw-timing")) << pane.Capture();
  pane.Keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  pane.Keys("x");
  EXPECT_TRUE(pane.WaitFor("1b78=got")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find("Close this session"), std::string::npos);

  // A report of Alt+x is Talvine's close key, in both forms.
  for (const char* alt_x : {"\x1b[120;3u", "\x1b[27;3;120~"}) {
    pane.Bytes(alt_x);
    EXPECT_TRUE(pane.WaitFor("Close this session (Y/N)?")) << pane.Capture();
    pane.Keys("n");
    EXPECT_TRUE(pane.WaitForGone("Close this session")) << pane.Capture();
  }
  Finish();
}

TEST_F(KeyboardEndToEnd, EscThenALetterAMomentLaterAreTwoKeysForVim) {
  Start();
  Login();
  // Where the test user may write and this test may read.
  const std::string file = "/tmp/talvine-vim-keys-" + std::to_string(getpid()) + ".txt";
  talvine::e2e::Run("rm -f " + Quote(file));
  pane.Line("vim -u NONE -N -i NONE " + Quote(file));
  ASSERT_TRUE(pane.WaitFor("talvine-vim-keys")) << pane.Capture();
  talvine::e2e::Run(pane.Command() + " send-keys -t e2e -l iabc");
  ASSERT_TRUE(pane.WaitFor("abc")) << pane.Capture();
  // Esc leaves insert mode, o opens a line, x deletes the c: none is Alt.
  for (const char* key : {"o", "x"}) {
    pane.Keys("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    pane.Keys(key);
    if (std::string(key) == "o") talvine::e2e::Run(pane.Command() + " send-keys -t e2e -l def");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  talvine::e2e::Run(pane.Command() + " send-keys -t e2e -l :wq");
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitUntil([&](const std::string&) { return talvine::e2e::Run("cat " + Quote(file) + " 2>/dev/null") == "abc\nde\n"; }))
      << talvine::e2e::Run("cat " + Quote(file)) << pane.Capture();
  talvine::e2e::Run("rm -f " + Quote(file));
  EXPECT_EQ(pane.Capture().find("Close this session"), std::string::npos);
  // The shell's prompt below the line that started vim (vim's own screen
  // was the alternate one and is gone): a line typed while vim still gives
  // the terminal back is flushed with its modes.
  ASSERT_TRUE(pane.WaitUntil([](const std::string& s) {
    const size_t started = s.find("vim -u NONE");
    return started != std::string::npos && s.find("ready>", started) != std::string::npos;
  })) << pane.Capture();
  Finish();
}

TEST_F(KeyboardEndToEnd, UnboundAltAndCtrlKeysReachTheHostAsXtermSendsThem) {
  // F, C and T handed to the host as a bash user would.
  Start("ALT_KEYS = AKLNPQSXZ\n");
  Login();
  struct Case {
    const char* key;
    const char* bytes;
  } cases[] = {
      {"M-b", "1b62"}, {"M-f", "1b66"}, {"M-c", "1b63"}, {"M-t", "1b74"}, {"M-d", "1b64"}, {"M-u", "1b75"},
      {"M-y", "1b79"}, {"M-.", "1b2e"}, {"M-B", "1b42"}, {"C-a", "01"},   {"C-e", "05"},   {"C-k", "0b"},
      {"C-w", "17"},   {"C-u", "15"},   {"C-r", "12"},   {"C-_", "1f"},   {"C-Space", "00"}, {"M-C-b", "1b02"},
      {"M-Enter", "1b0d"}, {"M-BSpace", "1b7f"},
  };
  std::string want;
  int count = 0;
  for (const Case& c : cases) {
    want += c.bytes;
    count += static_cast<int>(std::string(c.bytes).size() / 2);
  }
  pane.Line(RawBytesCommand(count, "table"));
  ASSERT_TRUE(pane.WaitFor("raw-table")) << pane.Capture();
  for (const Case& c : cases) pane.Keys(c.key);
  EXPECT_TRUE(pane.WaitFor(want + "=got")) << pane.Capture() << "\nwanted " << want;
  Finish();
}

TEST_F(KeyboardEndToEnd, CtrlCAndEscCancelEveryPromptWithoutSendingAnything) {
  Start();
  // The connect prompt.
  pane.Keys("M-a");
  ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
  pane.Keys("C-c");
  // Left: Alt+A opens a new prompt (an open prompt would ignore it); Esc leaves that one.
  pane.Keys("M-a");
  EXPECT_TRUE(pane.WaitUntil([](const std::string& s) {
    const size_t first = s.find("Connect to:");
    return first != std::string::npos && s.find("Connect to:", first + 1) != std::string::npos;
  })) << pane.Capture();
  pane.Keys("Escape");
  // The host-key question and the password prompt, each with both keys.
  struct Case {
    const char* prompt;
    const char* key;
  } cases[] = {{"(yes/no)?", "C-c"}, {"(yes/no)?", "Escape"}, {"'s password:", "C-c"}, {"'s password:", "Escape"}};
  // Each new prompt adds a line to the main screen, where the earlier ones
  // stay: the address is typed once the new one shows.
  const auto open_prompt = [&] {
    const auto prompts = [](const std::string& s) {
      size_t n = 0;
      for (size_t at = s.find("Connect to:"); at != std::string::npos; at = s.find("Connect to:", at + 1)) n++;
      return n;
    };
    const size_t before = prompts(pane.Capture());
    pane.Keys("M-a");
    return pane.WaitUntil([&](const std::string& s) { return prompts(s) > before; });
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open_prompt()) << pane.Capture();
    pane.Line(Address());
    if (std::string(c.prompt) == "'s password:") {
      ASSERT_TRUE(pane.WaitUntil([](const std::string& s) {
        return s.find("(yes/no)?") != std::string::npos || s.find("'s password:") != std::string::npos;
      })) << pane.Capture();
      if (pane.Capture().find("(yes/no)?") != std::string::npos) pane.Line("yes");
    }
    ASSERT_TRUE(pane.WaitFor(c.prompt)) << pane.Capture();
    pane.Keys(c.key);
    EXPECT_TRUE(pane.WaitFor("was cancelled.")) << c.prompt << " " << c.key << "\n" << pane.Capture();
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor(kReady)) << pane.Capture();
    ASSERT_TRUE(pane.WaitForGone("was cancelled.")) << pane.Capture();
  }
  // No password, empty or not, ever reached the server.
  EXPECT_EQ(peer.Log().find("Failed password"), std::string::npos) << peer.Log();

  // A refused password is said to be refused before the question comes again.
  ASSERT_TRUE(open_prompt()) << pane.Capture();
  pane.Line(Address());
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line("not-the-password");
  EXPECT_TRUE(pane.WaitFor("Permission denied, please try again.\n" + std::string(kSshTestUser) + "@")) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("was cancelled.")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor(kReady)) << pane.Capture();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

TEST_F(KeyboardEndToEnd, QuitKeyAsksThenEndsWithTheTerminalRestored) {
  Start();
  for (int i = 0; i < 3; ++i) Login();
  pane.Keys("M-q");
  ASSERT_TRUE(pane.WaitFor("Close 3 sessions and end Talvine? (Y/N)")) << pane.Capture();
  pane.Keys("n");
  ASSERT_TRUE(pane.WaitForGone("Close 3 sessions")) << pane.Capture();
  pane.Keys("M-q");
  ASSERT_TRUE(pane.WaitFor("Close 3 sessions and end Talvine? (Y/N)")) << pane.Capture();
  pane.Keys("y");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
  // Back on the normal screen, mouse and keyboard modes off.
  const std::string modes = talvine::e2e::Run(pane.Command() +
                                              " display-message -p -t e2e "
                                              "'#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}'");
  EXPECT_EQ(modes, "000\n");
}

}  // namespace
