// SSH1 connections against the SSH1 test server: every cipher, password
// and RSA logins, commands with their output and exit status, the shell,
// compression, a forwarded stream, the host key check, and a server that
// misbehaves at each step ending the connection with a clear error.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../peers/ssh1_peer.h"
#include "../transport/loopback_peer.h"
#include "config/host_config.h"
#include "foundation/messages.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh1_connection.h"
#include "local_x_server.h"
#include "ssh_login_support.h"
#include "ssh_test_support.h"
#include "two_sessions_support.h"

namespace talvine::test {
namespace {

struct Ssh1Setup {
  std::string auth = std::string("pwd:") + kSshTestPassword;
  std::string cipher = "3des";
  int compression = 0;
  bool knownHost = true;  // the host key is in known_hosts beforehand
  bool prompter = true;   // someone answers questions
  std::vector<std::string> answers;
};

// One SSH1 connection to the peer with its host options and answers.
class Ssh1Client {
 public:
  Ssh1Client(const TSsh1Peer& peer, const Ssh1Setup& setup) {
    const int port = peer.Port();
    host.SetOption("ADDRESS", std::string("ssh1:") + kSshTestUser + "@127.0.0.1:" + std::to_string(port));
    host.SetOption("SSH_AUTH", setup.auth);
    host.SetOption("SSH_CIPHER", setup.cipher);
    host.SetOption("SSH_COMPRESSION", std::to_string(setup.compression));
    if (setup.knownHost) peer.WriteKnownHosts("known_hosts", KnownHostName("127.0.0.1", port));
    reader.answers.assign(setup.answers.begin(), setup.answers.end());
    connection = std::make_unique<TSSH1Connection>(&host, 0);
    if (setup.prompter) connection->promptReader = &reader;
    connection->Context().knownHostsDirectory = peer.Dir();
  }

  std::string Connect() {
    return RaisedText([&] { connection->Connect(); });
  }

  // Everything the session sends until it ends, and the error it ends with.
  std::string ReadToEnd(std::string* error = nullptr) {
    std::string out;
    const std::string raised = RaisedText([&] {
      char buffer[4096];
      for (int n; (n = connection->GetBuffer(buffer, sizeof buffer, false)) > 0;) out.append(buffer, n);
    });
    if (error) *error = raised;
    return out;
  }

  // Reads until `text` shows (or the session ends).
  std::string ReadUntil(const std::string& text) {
    std::string out;
    char buffer[4096];
    while (out.find(text) == std::string::npos) {
      const int n = connection->GetBuffer(buffer, sizeof buffer, false);
      if (n <= 0) break;
      out.append(buffer, n);
    }
    return out;
  }

  THostConfig host;
  TScriptedReader reader;
  std::unique_ptr<TSSH1Connection> connection;
};

TEST(Ssh1Connection, EveryCipherRunsACommandWithItsOutputAndExitStatus) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  const struct {
    const char* configured;
    const char* used;
  } cases[] = {{"des", "des"}, {"3des", "3des"}, {"blowfish", "blowfish"},
               // What SSH1 cannot use falls back to 3des.
               {"none", "3des"}, {"aes128-ctr", "3des"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    Ssh1Setup setup;
    setup.cipher = c.configured;
    Ssh1Client client(peer, setup);
    ASSERT_EQ(client.Connect(), "");
    EXPECT_EQ(client.connection->GetCipherName(), c.used);
    EXPECT_TRUE(client.reader.prompts.empty());  // neither the password nor the known host is asked
    client.connection->ExecCommand("echo out-$((40+2)); echo err >&2; exit 7");
    std::string error;
    const std::string out = client.ReadToEnd(&error);
    EXPECT_EQ(error, "");
    EXPECT_NE(out.find("out-42"), std::string::npos) << out;
    EXPECT_NE(out.find("err"), std::string::npos) << out;
    EXPECT_EQ(client.connection->ExitStatus(), 7);
    EXPECT_EQ(client.connection->State(), kClosedByPeer);
  }
  // The client confirmed every exit before it disconnected.
  EXPECT_TRUE(peer.WaitForLog("exit confirmed"));
}

TEST(Ssh1Connection, CommandInputEndsWithEof) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  Ssh1Client client(peer, Ssh1Setup{});
  ASSERT_EQ(client.Connect(), "");
  // Sent at once after the command.
  client.connection->ExecCommand("tr a-z A-Z");
  const std::string input = "sent through stdin\n";
  client.connection->PutBuffer(input.data(), static_cast<int>(input.size()), false);
  client.connection->SendEof();
  EXPECT_NE(client.ReadToEnd().find("SENT THROUGH STDIN"), std::string::npos);
  EXPECT_EQ(client.connection->ExitStatus(), 0);
}

TEST(Ssh1Connection, OutputBeyondWhatWaitsForTheReaderArrivesWhole) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  Ssh1Client client(peer, Ssh1Setup{});
  ASSERT_EQ(client.Connect(), "");
  const size_t size = 4 * TSSH1Connection::kReceiveLimit + 12345;
  client.connection->ExecCommand("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x; exit 4");
  // The reader is late: the connection stops reading the server meanwhile,
  // and what it held back (the exit status too) follows once it reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string error;
  const std::string out = client.ReadToEnd(&error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(client.connection->ExitStatus(), 4);
}

TEST(Ssh1Connection, ShellOnAPtyEndsOnExit) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  Ssh1Setup setup;
  setup.compression = 6;
  Ssh1Client client(peer, setup);
  client.host.SetOption("TERM", "vt100");
  ASSERT_EQ(client.Connect(), "");
  client.connection->SetTerminalSize(100, 30);
  client.connection->StartShell();
  client.ReadUntil("ssh1-test$ ");
  const std::string command = "echo $TERM $(stty size) $((6*7))\n";
  client.connection->PutBuffer(command.data(), static_cast<int>(command.size()), false);
  EXPECT_NE(client.ReadUntil("vt100 30 100 42").find("vt100 30 100 42"), std::string::npos);
  // The terminal modes sent; imaxbel is not a new pty's own.
  const std::string modes = "stty -a | grep -c ' imaxbel'; echo counted\n";
  client.connection->PutBuffer(modes.data(), static_cast<int>(modes.size()), false);
  const std::string counted = client.ReadUntil("\ncounted");
  EXPECT_NE(counted.find("1\r\ncounted"), std::string::npos) << counted;
  // A window that changes later is told to the server.
  client.connection->SetTerminalSize(140, 45);
  const std::string again = "echo $(stty size) $((6*8))\n";
  client.connection->PutBuffer(again.data(), static_cast<int>(again.size()), false);
  EXPECT_NE(client.ReadUntil("45 140 48").find("45 140 48"), std::string::npos);
  client.connection->PutBuffer("exit 0\n", 7, false);
  std::string error;
  client.ReadToEnd(&error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(client.connection->ExitStatus(), 0);
  EXPECT_TRUE(peer.WaitForLog("exit confirmed"));
  EXPECT_TRUE(peer.WaitForLog("compression level 6"));
}

TEST(Ssh1Connection, X11ClientsReachTheLocalXServerAndKeepAlivesFlow) {
  XServer x;
  ASSERT_TRUE(x.Accepts()) << "Xvfb did not start";
  TSsh1Peer peer{TSsh1PeerOptions{}};
  const std::string dir = peer.Dir();
  XauthorityFile none(dir + "/no-such-file");
  Ssh1Client client(peer, Ssh1Setup{});
  client.host.SetOption("X11_ADDRESS", "127.0.0.1:" + std::to_string(x.Port()));
  client.host.SetOption("KEEP_ALIVE", "1");
  ASSERT_EQ(client.Connect(), "");
  client.connection->StartShell();
  client.ReadUntil("ssh1-test$ ");
  // Two clients at once, each on a channel of its own, then idle until the
  // server has logged a keep-alive (a minute at most).
  const std::string command =
      "for i in 1 2; do (xdpyinfo | sed -n 's/^number of screens: *\\([0-9]\\)/screens=\\1/p') & done; wait; "
      "for i in $(seq 300); do grep -q 'IGNORE received' '" + dir + "/server.log' && break; sleep 0.2; done; exit\n";
  client.connection->PutBuffer(command.data(), static_cast<int>(command.size()), false);
  std::string error;
  const std::string out = client.ReadToEnd(&error);
  EXPECT_EQ(error, "");
  size_t screens = 0;
  for (size_t at = 0; (at = out.find("screens=1", at)) != std::string::npos; at++) screens++;
  EXPECT_EQ(screens, 2u) << out;
  EXPECT_TRUE(peer.WaitForLog("IGNORE received: b'IgnoreMe_1'"));
}

// An X client on the server's side: it shows the cookie xauth holds for
// DISPLAY, then writes SIZE bytes (byte i is i % 251) and notes after each
// block how many it has written in PROGRESS.
constexpr char kXFloodClient[] = R"(import os, socket, subprocess, sys
progress, size = sys.argv[1], int(sys.argv[2])
display = os.environ["DISPLAY"]
cookie = bytes.fromhex(subprocess.run(["xauth", "list", display], capture_output=True, text=True).stdout.split()[2])
name = b"MIT-MAGIC-COOKIE-1"
pad = lambda b: b + bytes(-len(b) % 4)
s = socket.create_connection(("127.0.0.1", 6000 + int(display.split(":")[1].split(".")[0])))
s.sendall(b"l\0" + (11).to_bytes(2, "little") + bytes(2) + len(name).to_bytes(2, "little")
          + len(cookie).to_bytes(2, "little") + bytes(2) + pad(name) + pad(cookie))
block = bytes(i % 251 for i in range(251 * 256))
sent = 0
while sent < size:
    piece = block[:size - sent]
    s.sendall(piece)
    sent += len(piece)
    with open(progress + ".new", "w") as f:
        f.write(str(sent))
    os.replace(progress + ".new", progress)
s.close()
print("x-flood-done")
)";

// A local X server that takes one connection and reads nothing until told
// to; then it reads to the end and checks every byte after the setup.
class TLateXServer {
 public:
  TLateXServer()
      : peer([this](int s) {
          while (!reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          const std::string header = ReadExactly(s, 12);
          if (header.size() < 12) return;
          // The authorisation's name and data, each padded to 4 bytes.
          const auto padded = [&](size_t at) {
            const size_t length = static_cast<uint8_t>(header[at]) | static_cast<uint8_t>(header[at + 1]) << 8;
            return (length + 3) & ~size_t{3};
          };
          ReadExactly(s, padded(6) + padded(8));
          char buffer[65536];
          size_t count = 0;
          for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            for (ssize_t i = 0; i < n; ++i, ++count)
              if (static_cast<uint8_t>(buffer[i]) != count % 251) intact = false;
          received = count;
          done = true;
        }) {}
  ~TLateXServer() { reading = true; }
  int Port() const { return peer.Port(); }

  std::atomic<bool> reading{false}, done{false}, intact{true};
  std::atomic<size_t> received{0};

 private:
  TLoopbackPeer peer;
};

size_t NumberIn(const std::string& path) {
  std::ifstream in(path);
  size_t value = 0;
  in >> value;
  return value;
}

// SSH1 has no windows: while the local X server reads nothing, the
// connection stops reading the server instead of holding what the X client
// sends, and once the X server reads, all of it arrives in order.
TEST(Ssh1Connection, X11FloodForAnXServerThatDoesNotReadStaysBounded) {
  constexpr size_t kFlood = 96u << 20;
  constexpr size_t kMemoryBound = 32u << 20;
  TLateXServer x;
  TSsh1Peer peer{TSsh1PeerOptions{}};
  XauthorityFile none(peer.Dir() + "/no-such-file");
  Ssh1Setup setup;
  setup.cipher = "blowfish";
  Ssh1Client client(peer, setup);
  client.host.SetOption("X11_ADDRESS", "127.0.0.1:" + std::to_string(x.Port()));
  ASSERT_EQ(client.Connect(), "");
  client.connection->StartShell();
  client.ReadUntil("ssh1-test$ ");
  std::ofstream(peer.Dir() + "/xflood.py") << kXFloodClient;
  const std::string progress = peer.Dir() + "/progress";
  // The session's output is read all the while, as a session does.
  std::string out, error;
  std::thread reader([&] { out = client.ReadToEnd(&error); });
  const size_t before = ResidentBytes();
  const std::string command =
      "python3 " + peer.Dir() + "/xflood.py " + progress + " " + std::to_string(kFlood) + "\n";
  client.connection->PutBuffer(command.data(), static_cast<int>(command.size()), false);

  // Until the X client is held up (what it has written stops growing), or
  // has gone past any bound.
  size_t written = 0, peak = before;
  auto changed = std::chrono::steady_clock::now();
  const auto deadline = changed + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peak = std::max(peak, ResidentBytes());
    if (const size_t now = NumberIn(progress); now != written) {
      written = now;
      changed = std::chrono::steady_clock::now();
    }
    if (written >= kFlood || peak > before + kMemoryBound) break;
    if (written > 0 && std::chrono::steady_clock::now() - changed > std::chrono::seconds(2)) break;
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, kFlood) << "nothing held the X client back";
  EXPECT_LT(peak, before + kMemoryBound) << "the X client had written " << written;

  x.reading = true;
  bool finished = false;
  for (int i = 0; i < 40 && !finished; ++i) finished = WaitFor([&] { return x.done.load(); });
  // The test server drops what its X clients sent once the session ends:
  // the shell leaves only now.
  if (finished) client.connection->PutBuffer("exit\n", 5, false);
  else client.connection->Shutdown();
  reader.join();
  ASSERT_TRUE(finished) << "the X server got " << x.received.load();
  EXPECT_EQ(x.received.load(), kFlood);
  EXPECT_TRUE(x.intact.load());
  EXPECT_NE(out.find("x-flood-done"), std::string::npos) << out;
  EXPECT_EQ(error, "");
}

TEST(Ssh1Connection, PasswordIsAskedWhenNotConfiguredAndRefusedThreeTimes) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  {
    Ssh1Setup setup;
    setup.auth = "pwd:";
    setup.answers = {"wrong", kSshTestPassword};
    Ssh1Client client(peer, setup);
    ASSERT_EQ(client.Connect(), "");
    ASSERT_EQ(client.reader.prompts.size(), 2u);
    EXPECT_EQ(client.reader.prompts[0], FormatText(MSG(SSH_CONNECT2_PASSWORD_PROMPT), kSshTestUser, "127.0.0.1"));
    EXPECT_FALSE(client.reader.echoes[0]);
  }
  {
    Ssh1Setup setup;
    setup.auth = "pwd:wrong";
    setup.answers = {"wrong again", "and again"};
    Ssh1Client client(peer, setup);
    EXPECT_EQ(client.Connect(), AsRaised(MSG(SSH_CONNECT1_WRONG_PASSWORD)));
  }
  {
    // Without anyone to ask, nothing is made up.
    Ssh1Setup setup;
    setup.auth = "pwd:";
    setup.prompter = false;
    Ssh1Client client(peer, setup);
    EXPECT_NE(client.Connect(), "");
  }
}

TEST(Ssh1Connection, ServerWithoutAuthenticationAsksNothing) {
  TSsh1Peer peer(TSsh1PeerOptions{"", "", {"--no-auth"}});
  Ssh1Setup setup;
  setup.auth = "pwd:";
  Ssh1Client client(peer, setup);
  EXPECT_EQ(client.Connect(), "");
  EXPECT_TRUE(client.reader.prompts.empty());
}

TEST(Ssh1Connection, RsaKeysWithAndWithoutPassphrase) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  for (const std::string passphrase : {"", "rsa1 pass-phrase"}) {
    SCOPED_TRACE(passphrase);
    const TSsh1UserKey key = peer.MakeUserKey("id_" + std::to_string(passphrase.size()), passphrase);
    peer.Authorize(key.publicLine);
    Ssh1Setup setup;
    setup.auth = "rsa:" + key.path;
    setup.answers = {passphrase};
    Ssh1Client client(peer, setup);
    ASSERT_EQ(client.Connect(), "");
    EXPECT_EQ(client.reader.prompts.size(), passphrase.empty() ? 0u : 1u);
    client.connection->ExecCommand("echo rsa-ok");
    EXPECT_NE(client.ReadToEnd().find("rsa-ok"), std::string::npos);
  }
  // A wrong pass-phrase, and a key the server does not know.
  const TSsh1UserKey locked = peer.MakeUserKey("locked", "right");
  peer.Authorize(locked.publicLine);
  Ssh1Setup wrong;
  wrong.auth = "rsa:" + locked.path;
  wrong.answers = {"wrong"};
  EXPECT_EQ(Ssh1Client(peer, wrong).Connect(), AsRaised(MSG(SSH_CONNECT1_ERROR_BAD_PASSWORD)));
  const TSsh1UserKey stranger = peer.MakeUserKey("stranger");
  Ssh1Setup unknown;
  unknown.auth = "rsa:" + stranger.path;
  EXPECT_EQ(Ssh1Client(peer, unknown).Connect(), AsRaised(MSG(SSH_CONNECT1_ERROR_PERMISION_DENIED)));
}

TEST(Ssh1Connection, HostKeyIsAskedAboutAndAChangedOneRefusedWithoutAnyoneToAsk) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  {
    // A new host: asked, accepted, remembered.
    Ssh1Setup setup;
    setup.knownHost = false;
    setup.answers = {"yes"};
    Ssh1Client client(peer, setup);
    ASSERT_EQ(client.Connect(), "");
    ASSERT_EQ(client.reader.prompts.size(), 1u);
    Ssh1Client again(peer, Ssh1Setup{});
    EXPECT_EQ(again.Connect(), "");
  }
  TSsh1Peer changing(TSsh1PeerOptions{"", "changed-host-key", {}});
  {
    Ssh1Setup setup;
    setup.prompter = false;
    Ssh1Client client(changing, setup);
    EXPECT_EQ(client.Connect(), AsRaised(MSG(SSH_CONNECT_ERROR_ABORTED)));
  }
  {
    Ssh1Setup setup;
    setup.answers = {"no"};
    Ssh1Client client(changing, setup);
    EXPECT_EQ(client.Connect(), AsRaised(MSG(SSH_CONNECT_ERROR_ABORTED)));
    ASSERT_EQ(client.reader.prompts.size(), 1u);
  }
}

TEST(Ssh1Connection, KeySizesAndOfferedCiphersAreChecked) {
  const struct {
    TSsh1PeerOptions options;
    const char* cipher;
    std::string error;
  } cases[] = {
      {{"des,3des", "", {}}, "blowfish", "Selected cipher type blowfish not supported by server."},
      {{"", "no-cipher", {}}, "3des", "Selected cipher type 3des not supported by server."},
      {{"", "close-keys", {}}, "3des", "respond_to_rsa_challenge: host_key 1024 < public_key 960 + SSH_KEY_BITS_RESERVED 128"},
      {{"", "", {"--host-key-bits", "800"}}, "3des",
       "respond_to_rsa_challenge: host_key 800 < public_key 768 + SSH_KEY_BITS_RESERVED 128"},
      {{"", "", {"--host-key-bits", "896"}}, "3des", ""},
      {{"", "", {"--no-compression"}}, "3des", MSG(SSH1_LOGIN_COMPRESSION_REFUSED)},
      {{"", "wrong-reply=compression", {}}, "3des", MSG(SSH1_LOGIN_COMPRESSION_TYPE)},
      {{"", "no-auth-methods", {}}, "3des", MSG(SSH_CONNECT1_ERROR_NO_AUTH_METHODS)},
      {{"", "wrong-reply=user", {}}, "3des", FormatText(MSG(SSH_CONNECT1_ERROR_BAD_RESPONCE_ON_USER), 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.misbehave + " " + c.cipher);
    TSsh1Peer peer(c.options);
    Ssh1Setup setup;
    setup.cipher = c.cipher;
    setup.compression = 3;
    EXPECT_EQ(Ssh1Client(peer, setup).Connect(), c.error.empty() ? c.error : AsRaised(c.error));
  }
}

TEST(Ssh1Connection, UnexpectedRepliesEndTheLoginWithTheirType) {
  const struct {
    const char* mode;
    bool rsa;
    std::string error;
  } cases[] = {
      {"wrong-reply=rsa", true, FormatText(MSG(SSH_CONNECT1_ERROR_RSA_PROTOCOL_ERROR), 18)},
      {"wrong-reply=rsa-response", true, FormatText(MSG(SSH_CONNECT1_ERROR_RSA_RESP_PROTOCOL_ERROR), 18)},
      {"wrong-reply=x11", false, FormatText(MSG(SSH2_SHELL), 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TSsh1Peer peer(TSsh1PeerOptions{"", c.mode, {}});
    Ssh1Setup setup;
    if (c.rsa) {
      const TSsh1UserKey key = peer.MakeUserKey("id", "", 768);
      peer.Authorize(key.publicLine);
      setup.auth = "rsa:" + key.path;
    }
    Ssh1Client client(peer, setup);
    client.host.SetOption("X11_ADDRESS", "127.0.0.1:6099");
    const std::string error = RaisedText([&] {
      client.connection->Connect();
      client.connection->StartShell();
    });
    EXPECT_EQ(error, AsRaised(c.error));
  }
}

TEST(Ssh1Connection, MisbehavingServersEndWithAClearError) {
  const struct {
    std::string mode;
    std::string error;  // empty: any error
  } cases[] = {
      {"bad-crc", "Corrupted check bytes on input."},
      {"attack", "crc32 compensation attack: network attack detected"},
      {"endless", "Bad packet length 262152."},
      {"disconnect-at=version", ""},
      {"disconnect-at=public-key", ""},
      {"disconnect-at=session-key", ""},
      {"disconnect-at=user", ""},
      {"disconnect-at=auth", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TSsh1Peer peer(TSsh1PeerOptions{"", c.mode, {}});
    Ssh1Client client(peer, Ssh1Setup{});
    client.connection->versionTimeoutMs = 10000;
    const std::string error = client.Connect();
    if (c.error.empty())
      EXPECT_NE(error, "");
    else
      EXPECT_EQ(error, AsRaised(c.error));
  }
}

TEST(Ssh1Connection, SessionsEndCleanlyOnBrokenServers) {
  for (const std::string mode : {"disconnect-at=pty", "disconnect-at=shell", "bad-string"}) {
    SCOPED_TRACE(mode);
    TSsh1Peer peer(TSsh1PeerOptions{"", mode, {}});
    Ssh1Client client(peer, Ssh1Setup{});
    std::string error = RaisedText([&] {
      client.connection->Connect();
      client.connection->StartShell();
    });
    if (error.empty()) client.ReadToEnd(&error);
    // A server that goes away ends the session; one that breaks the
    // protocol ends it with an error.
    if (mode == "bad-string") {
      EXPECT_NE(error, "");
    }
    EXPECT_EQ(client.connection->State(), kClosedByPeer);
    EXPECT_EQ(client.connection->ExitStatus(), -1);
  }
}

TEST(Ssh1Connection, DataForChannelsNeverOpenedIsDropped) {
  TSsh1Peer peer(TSsh1PeerOptions{"", "stray-channel", {}});
  Ssh1Client client(peer, Ssh1Setup{});
  ASSERT_EQ(client.Connect(), "");
  client.connection->ExecCommand("echo after-the-strays");
  std::string error;
  EXPECT_NE(client.ReadToEnd(&error).find("after-the-strays"), std::string::npos);
  EXPECT_EQ(error, "");
  EXPECT_EQ(client.connection->ExitStatus(), 0);
}

TEST(Ssh1Connection, ForwardedStreamRelaysBothWays) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  TLoopbackPeer echo([](int socket) {
    char buffer[4096];
    for (ssize_t n; (n = recv(socket, buffer, sizeof buffer, 0)) > 0;) WriteAll(socket, std::string(buffer, n));
  });
  Ssh1Client client(peer, Ssh1Setup{});
  ASSERT_EQ(client.Connect(), "");
  client.connection->OpenDirectTcpip("127.0.0.1", echo.Port());
  EXPECT_TRUE(client.connection->ForwardMode());
  std::string sent;
  for (int i = 0; i < 2000; i++) sent += "line " + std::to_string(i) + " of the forwarded stream\n";
  client.connection->PutBuffer(sent.data(), static_cast<int>(sent.size()), false);
  std::string back;
  char buffer[4096];
  while (back.size() < sent.size()) {
    const int n = client.connection->GetBuffer(buffer, sizeof buffer, false);
    ASSERT_GT(n, 0);
    back.append(buffer, n);
  }
  EXPECT_EQ(back, sent);
  // The local end's close reaches the target; its close ends the stream.
  client.connection->SendEof();
  EXPECT_EQ(client.ReadToEnd(), "");
}

TEST(Ssh1Connection, RefusedForwardRaises) {
  TSsh1Peer peer{TSsh1PeerOptions{}};
  Ssh1Client client(peer, Ssh1Setup{});
  ASSERT_EQ(client.Connect(), "");
  EXPECT_EQ(RaisedText([&] { client.connection->OpenDirectTcpip("127.0.0.1", 1); }), AsRaised(MSG(SSH1_CONNECT)));
}

}  // namespace
}  // namespace talvine::test
