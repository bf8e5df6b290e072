// A password typed at a hidden prompt: once it has been used, no buffer of
// the process holds it any more (the line editor's, the prompt hook's, the
// packet layer's), while the session goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "config/host_config.h"
#include "foundation/memory_scan.h"
#include "foundation/secret.h"
#include "session/session_fixture.h"
#include "session/simple_session.h"
#include "ssh/auth.h"
#include "ssh/packet_fixture.h"
#include "ssh/ssh_connection.h"

namespace talvine::test {
namespace {

// Long enough that the editor's line outgrows its first storage twice;
// letters and digits only, as the test's keys stand for no other key.
constexpr char kSecret[] = "Kx9vQ2mZ7pL4wR8tN3hJ6bF1dS5yG0cVe7Wq";
// Typed first along the same path, so that every library call on the way
// is bound before the secret comes: binding a first call saves the vector
// registers, with whatever they last held, on the stack.
constexpr char kWarmUp[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
static_assert(sizeof kSecret == sizeof kWarmUp);

// Counts the lines handed over, so that a test can tell the end of one
// prompt from the start of the next: the login asks again at once.
class TCountingSession : public TSimpleSession {
 public:
  using TSimpleSession::TSimpleSession;
  std::string ReadLine() override {
    std::string result = TSimpleSession::ReadLine();
    ++linesRead;
    return result;
  }
  std::atomic<int> linesRead{0};
};

class SecretPromptTest : public SessionTest {
 protected:
  // One key event per character: no copy of the whole text is made here.
  void TypeText(const char* text) {
    for (const char* c = text; *c; ++c) {
      TInputRecord r = Char(*c);
      session.HandleInput(r);
    }
  }
  void Press(uint16_t vk, uint32_t state = 0) {
    TInputRecord r = Key(vk, 0, state);
    session.HandleInput(r);
  }
  // Types `text` at a hidden prompt, with editing on the way, and reads the
  // line; whether it came back whole. The caller's copy is wiped.
  bool EnterHidden(const char* text) {
    session.BeginReadLine(false, nullptr, "Password: ");
    TypeText(text);
    Press(VK_HOME);
    Press(VK_DELETE);
    Press('U', LEFT_CTRL_PRESSED);
    TypeText(text);
    Press(VK_BACK);
    TInputRecord last = Char(text[std::strlen(text) - 1]);
    session.HandleInput(last);
    Press(VK_RETURN);
    std::string line = session.ReadLine();
    const bool whole = line == text;
    WipeSecretText(line);
    return whole;
  }

  TCountingSession session{console, screen};
};

TEST_F(SecretPromptTest, EditorKeepsNoCopyOfAHiddenLineOnceItIsRead) {
  ASSERT_FALSE(MemoryHoldsPartOf(kSecret));  // the scan does not find its own needle
  EXPECT_TRUE(EnterHidden(kWarmUp));
  EXPECT_TRUE(EnterHidden(kSecret));
  EXPECT_FALSE(MemoryHoldsPartOf(kSecret));
}

void Encrypt(SshPacketLayer& layer) {
  for (SshDirection direction : {SshDirection::kSend, SshDirection::kReceive}) {
    layer.SetNewKeys(direction, MakeKeys("aes128-ctr", "hmac-sha2-256", false));
    layer.ActivateNewKeys(direction);
  }
}

// The prompt hook asks the session's editor and the password goes out in
// an encrypted USERAUTH_REQUEST: the server answers the "none" query with
// the methods it takes, refuses the first password (the warm-up text) and
// accepts the second. The connection and the session live on,
// and neither holds the password any more.
TEST_F(SecretPromptTest, PasswordSentAtTheLoginLeavesNoCopyBehind) {
  MemoryStream wire, serverWire;
  SshPacketLayer server(serverWire, true);
  server.ResetPacketLayer();
  Encrypt(server);
  for (uint8_t reply : {kSsh2MsgUserauthFailure, kSsh2MsgUserauthFailure, kSsh2MsgUserauthSuccess}) {
    server.BeginPacket(reply);
    if (reply == kSsh2MsgUserauthFailure) {
      server.Outgoing().PutString("password");
      server.Outgoing().PutByte(0);
    }
    server.SendPacket();
  }
  server.FlushOutput();
  wire.toRead = serverWire.written;

  THostConfig host;
  host.SetOption("ADDRESS", "ssh2:127.0.0.1:22");
  TSSHConnection connection(&host, 0, 2, 0);
  connection.promptReader = &session;
  SshContext& context = connection.Context();
  context.packet = std::make_unique<SshPacketLayer>(wire, true);
  context.packet->ResetPacketLayer();
  Encrypt(*context.packet);

  ASSERT_FALSE(MemoryHoldsPartOf(kSecret));
  std::string error;
  std::thread login([&] {
    try {
      AuthPassword(context, "user");
    } catch (const TException& e) {
      error = e.text;
    }
  });
  int asked = 0;
  for (const char* password : {kWarmUp, kSecret}) {
    ASSERT_TRUE(WaitUntil([&] { return session.IsReadingLine(); }));
    TypeText(password);
    Press(VK_RETURN);
    ++asked;
    ASSERT_TRUE(WaitUntil([&] { return session.linesRead.load() == asked; }));
  }
  login.join();
  EXPECT_EQ(error, "");
  EXPECT_GT(wire.written.size(), 2 * sizeof kSecret);
  EXPECT_FALSE(MemoryHoldsPartOf(kSecret));
}

}  // namespace
}  // namespace talvine::test
