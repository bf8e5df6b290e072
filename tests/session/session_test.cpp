// Host sessions against a real TCP peer on the loopback: output reaches the
// screen, keys reach the peer (also those typed before the connection was
// open), the close question, the wait after the end, and the errors a user
// meets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "config/config_file.h"
#include "config/global_config.h"
#include "foundation/messages.h"
#include "platform/clipboard.h"
#include "session/history_list.h"
#include "session/session.h"
#include "session/session_fixture.h"
#include "peers/ssh_peers.h"
#include "ssh/hostile_server.h"
#include "transport/loopback_peer.h"

namespace talvine::test {
namespace {

class HostSessionTest : public SessionTest {
 protected:
  ~HostSessionTest() override {
    if (session && !session->HasEnded()) session->RequestEnd();
    WaitUntil([&] { return !session || session->HasEnded(); });
  }
  void Open(const std::string& host) { session = std::make_unique<TSession>(console, host, screen); }
  void Start(const std::string& host) {
    Open(host);
    session->Start();
  }
  void Send(TInputRecord r) { session->HandleInput(r); }
  bool Ended() {
    return WaitUntil([&] { return session->HasEnded(); });
  }
  static std::string Raw(int port) { return "raw:127.0.0.1:" + std::to_string(port); }
  // The peer outlives the session: the fixture ends the session first.
  int Serve(std::function<void(int)> behaviour) {
    peer = std::make_unique<TLoopbackPeer>(std::move(behaviour));
    return peer->Port();
  }

  std::unique_ptr<TLoopbackPeer> peer;
  std::unique_ptr<TSession> session;
};

TEST_F(HostSessionTest, OutputShowsAndKeysTypedBeforeTheConnectionArriveInOrder) {
  std::atomic<bool> keys_seen{false};
  std::string got;
  const int port = Serve([&](int s) {
    WriteAll(s, "welcome\r\n");
    got = ReadExactly(s, 4);
    keys_seen = true;
    ReadExactly(s, 1);  // until the session goes
  });
  Open(Raw(port));
  for (char c : std::string("ls\r")) Send(Char(c));
  session->Start();
  ASSERT_TRUE(WaitForText("welcome")) << ScreenText();
  Send(Char('x'));
  ASSERT_TRUE(WaitUntil([&] { return keys_seen.load(); }));
  EXPECT_EQ(got, "ls\rx");
  EXPECT_EQ(session->sent.load(), 4);
  EXPECT_EQ(session->received.load(), 9);
  EXPECT_EQ(session->Name(), Raw(port));
  EXPECT_EQ(HostHistory().front(), Raw(port));
}

// A Telnet host that does not echo: typed characters show locally until
// the host offers to echo (WILL ECHO), and then only what it sends back.
TEST_F(HostSessionTest, TelnetTypingEchoesLocallyUntilTheHostEchoes) {
  std::atomic<int> stage{0};
  std::string typed;
  const int port = Serve([&](int s) {
    WriteAll(s, "hi\r\n");
    typed = ReadExactly(s, 2);
    WaitUntil([&] { return stage.load() == 1; });
    WriteAll(s, "\xff\xfb\x01");  // IAC WILL ECHO
    ReadExactly(s, 3);              // IAC DO ECHO
    stage = 2;
    typed += ReadExactly(s, 1);
    WriteAll(s, "[Z]");
    ReadExactly(s, 1);  // until the session goes
  });
  Start("telnet:127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(WaitForText("hi")) << ScreenText();
  Send(Char('a'));
  Send(Char('b'));
  ASSERT_TRUE(WaitForText("hi\nab\n")) << ScreenText();
  stage = 1;
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 2; }));
  Send(Char('z'));
  ASSERT_TRUE(WaitForText("ab[Z]\n")) << ScreenText();
  EXPECT_EQ(typed, "abz");
}

// While the user reads the scroll-back view the host's output waits; it
// shows once the view is left.
TEST_F(HostSessionTest, ScrollbackViewHoldsOutputBack) {
  TEvent go;
  const int port = Serve([&](int s) {
    WriteAll(s, "first");
    go.Wait(-1);
    WriteAll(s, "second");
    ReadExactly(s, 1);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("first"));
  Send(Key(VK_SCROLL));
  EXPECT_TRUE(console.Screen(screen).ScrollbackView());
  go.Fire();
  Send(Char('k'));  // a key in the view goes nowhere
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ScreenText().find("second"), std::string::npos) << ScreenText();
  EXPECT_EQ(session->sent.load(), 0);
  Send(Key(VK_SCROLL));
  EXPECT_TRUE(WaitForText("second")) << ScreenText();
}

TEST_F(HostSessionTest, CloseQuestionNoResumesYesEnds) {
  const int port = Serve([&](int s) {
    WriteAll(s, "remote text");
    ReadExactly(s, 1);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("remote text"));
  Send(Key('X', 'x', LEFT_ALT_PRESSED));
  ASSERT_TRUE(WaitForText(TConnectionSession::TrimHostText(MSG(SESSION_CLOSE)))) << ScreenText();
  EXPECT_EQ(ScreenText().find("remote text"), std::string::npos);
  Send(Char('q'));  // neither Y nor N: nothing happens
  EXPECT_EQ(session->State(), TConnectionSession::kCloseQuestion);
  Send(Key('N', 'n'));
  EXPECT_NE(ScreenText().find("remote text"), std::string::npos) << ScreenText();
  EXPECT_EQ(session->State(), TConnectionSession::kRunning);

  Send(Key('X', 'x', LEFT_ALT_PRESSED));
  Send(Key('Y', 'y'));
  EXPECT_TRUE(session->EndRequested());
  EXPECT_TRUE(Ended());
}

// Text the terminal pastes goes to the host as it is; a paste made while
// the close question is shown goes nowhere and does not come out later.
// Alt+C moves the session to the next incoming table: what arrives after it
// is shown through that table (KOI8-R small a is CP866 0xA0 by default; the
// next table, alt_koi8r, shows it as 0x89).
TEST_F(HostSessionTest, AltCShowsWhatFollowsThroughTheNextTable) {
  TEvent next;
  const int port = Serve([&](int s) {
    WriteAll(s, "\xC1|");
    next.Wait(60000);
    WriteAll(s, "\xC1.");
    ReadExactly(s, 1);
  });
  Start(Raw(port));
  const auto cell = [&](int x) { return console.Screen(screen).Cell(x, 0).ch; };
  ASSERT_TRUE(WaitUntil([&] { return cell(1) == '|'; })) << ScreenText();
  EXPECT_EQ(cell(0), 0xA0);
  Send(Key('C', 'c', LEFT_ALT_PRESSED));
  next.Fire();
  ASSERT_TRUE(WaitUntil([&] { return cell(3) == '.'; })) << ScreenText();
  EXPECT_EQ(cell(2), 0x89);
}

// A UTF-8 host's text goes through no table: Alt+C changes nothing.
TEST_F(HostSessionTest, AltCLeavesAUtf8HostAsItIs) {
  GlobalConfig().DefaultHost().SetOption("HOST_CHARSET", "utf-8");
  TEvent next;
  const int port = Serve([&](int s) {
    WriteAll(s, "\xD0\xAF|");
    next.Wait(60000);
    WriteAll(s, "\xD0\xAF.");
    ReadExactly(s, 1);
  });
  Start(Raw(port));
  const auto cell = [&](int x) { return console.Screen(screen).UnicodeCell(x, 0).ch; };
  ASSERT_TRUE(WaitUntil([&] { return cell(1) == '|'; })) << ScreenText();
  Send(Key('C', 'c', LEFT_ALT_PRESSED));
  next.Fire();
  ASSERT_TRUE(WaitUntil([&] { return cell(3) == '.'; })) << ScreenText();
  EXPECT_EQ(cell(0), U'Я');
  EXPECT_EQ(cell(2), U'Я');
}

TEST_F(HostSessionTest, PastedTextGoesToTheHostOnce) {
  std::string got;
  const int port = Serve([&](int s) {
    WriteAll(s, "ready");
    got = ReadExactly(s, 6);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("ready"));
  const auto paste = [&](const std::string& text) {
    console.Type("\x1b[200~" + text + "\x1b[201~");
    TInputRecord r{};
    console.ReadInput(r);
    ASSERT_EQ(r.event_type, kPasteEvent);
    Send(r);
  };
  Send(Key('X', 'x', LEFT_ALT_PRESSED));
  paste("lost");
  Send(Key('N', 'n'));
  paste("pasted");
  peer->Join();
  EXPECT_EQ(got, "pasted");
}

// A UTF-8 host gets pasted text as UTF-8, whole, also characters no
// console code page has: from the terminal's paste and from the clipboard.
TEST_F(HostSessionTest, Utf8HostGetsPastedTextAsUtf8) {
  GlobalConfig().DefaultHost().SetOption("HOST_CHARSET", "utf-8");
  const std::string text = "Привет 中文 😀";
  std::string got;
  const int port = Serve([&](int s) {
    WriteAll(s, "ready");
    got = ReadExactly(s, 2 * text.size());
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("ready"));
  console.Type("\x1b[200~" + text + "\x1b[201~");
  TInputRecord r{};
  console.ReadInput(r);
  ASSERT_EQ(r.event_type, kPasteEvent);
  Send(r);
  SetClipboardText(text);
  Send(Key(VK_INSERT, 0, SHIFT_PRESSED));
  peer->Join();
  EXPECT_EQ(got, text + text);
}

TEST_F(HostSessionTest, WaitAfterCloseKeepsTheScreenUntilEnter) {
  GlobalConfig().DefaultHost().SetOption("WAIT_AFTER_CLOSE", "1");
  const int port = Serve([&](int s) { WriteAll(s, "last words"); });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText(MSG(SESSION_PRESS_ENTER))) << ScreenText();
  EXPECT_NE(ScreenText().find("last words"), std::string::npos);
  Send(Char('a'));
  EXPECT_FALSE(session->HasEnded());
  Send(Key(VK_RETURN, '\r'));
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(session->EndRequested());
}

TEST_F(HostSessionTest, PeerThatClosesAtOnceEndsTheSession) {
  const int port = Serve([](int) {});
  Start(Raw(port));
  EXPECT_TRUE(Ended());
}

TEST_F(HostSessionTest, LineFeedAfterCarriageReturnWhenAsked) {
  GlobalConfig().DefaultHost().SetOption("TERM_LF_AFTER_CR", "1");
  std::string got;
  const int port = Serve([&](int s) {
    WriteAll(s, "ready");
    got = ReadExactly(s, 3);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("ready"));
  Send(Key(VK_RETURN, '\r'));
  Send(Char('z'));
  peer->Join();
  EXPECT_EQ(got, "\r\nz");
}

// What the host asks is answered on the connection: every answer of one
// read leaves at once, without waiting for a key, and a key typed later
// follows them.
TEST_F(HostSessionTest, AnswersReachTheHostWholeAndBeforeLaterKeys) {
  GlobalConfig().DefaultHost().SetOption("TERM", "vt100");
  std::string questions, answers;
  for (int i = 0; i < 300; ++i) {
    questions += "\x1b[6n";
    answers += "\x1b[2;1R";
  }
  std::atomic<bool> answered{false};
  std::string got, key;
  const int port = Serve([&](int s) {
    WriteAll(s, "ready\r\n" + questions + "asked");
    got = ReadExactly(s, answers.size());
    answered = true;
    key = ReadExactly(s, 1);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("asked")) << ScreenText();
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  EXPECT_EQ(got, answers);
  Send(Char('k'));
  peer->Join();
  EXPECT_EQ(key, "k");
  EXPECT_EQ(ScreenText().find('['), std::string::npos) << ScreenText();
}

TEST_F(HostSessionTest, FloodReachesTheScreenWhole) {
  const size_t total = 8 * 1024 * 1024;
  const int port = Serve([&](int s) {
    std::string block(64 * 1024, 'x');
    for (size_t sent = 0; sent < total; sent += block.size()) WriteAll(s, block);
    WriteAll(s, "\r\nEND-OF-FLOOD");
  });
  Start(Raw(port));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(session->received.load(), static_cast<int64_t>(total + 14));
  EXPECT_NE(ScreenText().find("END-OF-FLOOD"), std::string::npos);
}

// Each failure shows "Exception." with its text on the session's screen;
// other keys do nothing, Enter ends the session.
TEST_F(HostSessionTest, FailuresShowOnTheScreenUntilEnter) {
  LoadConfigText("DEFINE_PORT_FORWARDING tunnel {\nFORWARD_PORT = 2222\n}\n", "test.ini");
  const int refused = RefusedPort();
  struct Case {
    std::string host;
    std::string text;
  };
  const Case cases[] = {
      {Raw(refused), FORMAT_MSG(TCP_CONNECT, "127.0.0.1", refused, 10061, "Connection refused")},
      // The empty label fails in the resolver itself: no query leaves the machine.
      {"raw:no-such-host..invalid:23", "Cannot resolve the host name no-such-host..invalid"},
      {"tunnel", FORMAT_MSG(ERROR_CONNECT_TO_TCP_FORWARD, "tunnel")},
      {"file:/nonexistent/capture.log", FORMAT_MSG(FILE_ERROR_OPEN, "/nonexistent/capture.log", std::strerror(ENOENT))},
      {"serial:/dev/ttyTalvineNone", FORMAT_MSG(SERIAL_ERROR_OPEN, "/dev/ttyTalvineNone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    console.Screen(screen).GotoXY(0, 0);
    console.Screen(screen).EraseToEndOfScreen();
    Start(c.host);
    ASSERT_TRUE(WaitForText("Press Enter to close...")) << ScreenText();
    const std::string shown = ScreenText();
    EXPECT_NE(shown.find("Exception."), std::string::npos) << shown;
    // The text may be wrapped: compare its first words.
    EXPECT_NE(shown.find(c.text.substr(0, 30)), std::string::npos) << shown;
    Send(Key('X', 'x', LEFT_ALT_PRESSED));
    Send(Char('a'));
    EXPECT_FALSE(session->EndRequested());
    Send(Key(VK_RETURN, '\r'));
    EXPECT_TRUE(session->EndRequested());
    EXPECT_TRUE(Ended());
  }
}

// A server that ends the connection with a reason: the user reads it.
TEST_F(HostSessionTest, ServersDisconnectReasonShowsOnTheScreen) {
  THostileServer server;
  ASSERT_GT(server.port, 0);
  // The host key is remembered in the current directory: a private one.
  const std::filesystem::path before = std::filesystem::current_path();
  char home[] = "/tmp/talvine-session-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  std::filesystem::current_path(home);
  LoadConfigText(std::string("DEFINE_HOST hostile {\nADDRESS = ssh2:") + kSshTestUser +
                     "@127.0.0.1:" + std::to_string(server.port) + "\nSSH_AUTH = pwd:" + kSshTestPassword + "\n}\n",
                 "test.ini");
  Start("hostile");
  if (WaitForText("(yes/no)")) {  // the question about the unknown host key
    for (char c : std::string("yes\r")) Send(Char(c));
  }
  EXPECT_TRUE(WaitForText("hostile shell ready")) << ScreenText();
  EXPECT_TRUE(WaitForText("Press Enter to close...")) << ScreenText();
  const std::string shown = ScreenText();
  EXPECT_NE(shown.find("Exception."), std::string::npos) << shown;
  EXPECT_NE(shown.find("The server ended the connection"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Maintenance window"), std::string::npos) << shown;
  Send(Key(VK_RETURN, '\r'));
  EXPECT_TRUE(Ended());
  std::filesystem::current_path(before);
  std::filesystem::remove_all(home);
}

TEST_F(HostSessionTest, EndRequestWakesASessionWaitingForOutput) {
  const int port = Serve([&](int s) {
    WriteAll(s, "idle");
    ReadExactly(s, 1);
  });
  Start(Raw(port));
  ASSERT_TRUE(WaitForText("idle"));
  session->RequestEnd();
  EXPECT_TRUE(Ended());
}

}  // namespace
}  // namespace talvine::test
