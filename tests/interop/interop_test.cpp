// Talvine against SSH servers nobody here wrote, each as Debian ships it:
// a login with every method the server has, a command with its exit
// status, a shell on a pty showing its prompt with the terminal type and
// size, SFTP both ways through the copy command, and a forwarded
// connection where the server forwards at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "peers/interop_peers.h"
#include "ssh/two_sessions_support.h"
#include "transfer/scp_fixture.h"

namespace talvine::test {
namespace {

// One connection at a time on 127.0.0.1 that sends back what it reads,
// with "echo:" before it.
class TEchoListener {
 public:
  TEchoListener() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    listen(listener, 4);
    thread = std::thread([this] {
      const int s = accept(listener, nullptr, nullptr);
      if (s < 0) return;
      char buffer[4096];
      for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) {
        const std::string reply = "echo:" + std::string(buffer, static_cast<size_t>(n));
        if (write(s, reply.data(), reply.size()) < 0) break;
      }
      close(s);
    });
  }
  ~TEchoListener() {
    shutdown(listener, SHUT_RDWR);
    close(listener);
    thread.join();
  }
  int port = 0;

 private:
  int listener = -1;
  std::thread thread;
};

class Interop : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    peer = StartInteropPeer(GetParam());
    keys = MakeTempDir("talvine-interop-keys");
    known = MakeTempDir("talvine-interop-known");
  }
  void TearDown() override {
    peer.reset();
    RemoveTree(keys);
    RemoveTree(known);
  }

  // A key pair made for this test, let in by the server.
  std::string MakeKey(const char* type) {
    const std::string path = keys + "/id_" + type;
    EXPECT_EQ(RunCommand("ssh-keygen -q -t " + std::string(type) + " -N '' -f " + path), 0);
    std::string line = ReadText(path + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    peer->Authorize(line);
    return path;
  }

  // Logged in with `auth` (an SSH_AUTH value) and the options a user
  // would leave alone; the host key is taken (and kept in `known`).
  std::unique_ptr<TTestConnection> Open(const std::string& auth) {
    auto c = std::make_unique<TTestConnection>();
    c->host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(peer->Port()));
    c->host.SetOption("SSH_AUTH", auth);
    c->host.SetOption("TERM", "xterm");
    c->connection = std::make_unique<TSSH2Connection>(&c->host, 0);
    c->connection->promptReader = &yes;
    c->connection->Context().knownHostsDirectory = known;
    c->connection->Connect();
    return c;
  }

  // The login `auth` that works on every server.
  std::string AnyLogin() {
    return peer->Abilities().password ? std::string("pwd:") + kSshTestPassword : "ed25519:" + MakeKey("ed25519");
  }

  std::unique_ptr<TInteropPeer> peer;
  std::string keys, known;
  TYesReader yes;
};

TEST_P(Interop, EveryLoginMethodOfTheServerRunsACommandWithItsExitStatus) {
  std::vector<std::string> logins;
  if (peer->Abilities().password) logins.push_back(std::string("pwd:") + kSshTestPassword);
  if (peer->Abilities().ed25519Key) logins.push_back("ed25519:" + MakeKey("ed25519"));
  if (peer->Abilities().rsaKey) logins.push_back("rsa:" + MakeKey("rsa"));
  for (const std::string& auth : logins) {
    std::unique_ptr<TTestConnection> c;
    ASSERT_NO_THROW(c = Open(auth)) << auth << "\n" << peer->Log();
    (*c)->ExecCommand("echo out-$((6*7)); echo err >&2; exit 7");
    const std::string out = ReadToEnd(**c);
    EXPECT_NE(out.find("out-42\n"), std::string::npos) << auth << "\n" << out;
    EXPECT_EQ((*c)->ExitStatus(), 7) << auth;
    (*c)->Close();
  }
}

TEST_P(Interop, APtyShellShowsItsPromptWithTermAndSize) {
  auto c = Open(AnyLogin());
  (*c)->SetTerminalSize(100, 30);
  (*c)->StartShell();
  std::string seen;
  // The test user's shell is sh; its prompt ends in "$ ".
  EXPECT_TRUE(ReadUntil(**c, "$ ", &seen)) << seen;
  // The answers, not the echoed command line, end in "done-42".
  const std::string command = "echo T=$TERM; stty size; stty -a | grep -o 'erase = ..'; echo done-$((6*7))\n";
  (*c)->PutBuffer(command.data(), static_cast<int>(command.size()), false);
  EXPECT_TRUE(ReadUntil(**c, "done-42", &seen)) << seen;
  for (const char* answer : {"T=xterm", "30 100", "erase = ^?"})
    EXPECT_NE(seen.find(answer), std::string::npos) << answer << "\n" << seen;
  (*c)->PutBuffer("exit\n", 5, false);
  ReadToEnd(**c);
}

TEST_P(Interop, SftpCopiesComeBackTheSameBothWays) {
  // The first login takes the host key; the copy command then knows it.
  const std::string auth = AnyLogin();
  Open(auth)->connection->Close();
  TScpFixture scp(peer->Port(), "");
  std::ifstream known2(known + "/known_hosts2");
  std::ofstream(scp.home + "/known_hosts2") << known2.rdbuf();
  const std::string config = scp.home + "/interop.ini";
  std::ofstream(config) << "DEFINE_HOST interop {\nADDRESS = ssh2:" << kSshTestUser << "@127.0.0.1:"
                        << peer->Port() << "\nSSH_AUTH = " << auth << "\n}\n";
  const std::string data = Pattern(3 * 1024 * 1024 + 11, 5);
  WriteFile(scp.remote + "/down.bin", data);
  mkdir((scp.remote + "/up").c_str(), 0755);
  GiveToTestUser(scp.remote);
  const std::string remote = std::string(kSshTestUser) + "@interop:" + scp.remote;
  auto down = scp.Scp({"-cfg=" + config, "-sftp", remote + "/down.bin", "."});
  ASSERT_EQ(down.exit_code, 0) << down.output << peer->Log();
  EXPECT_TRUE(ReadFile(scp.local + "/down.bin") == data);
  auto up = scp.Scp({"-cfg=" + config, "-sftp", "down.bin", remote + "/up"});
  ASSERT_EQ(up.exit_code, 0) << up.output << peer->Log();
  EXPECT_TRUE(ReadFile(scp.remote + "/up/down.bin") == data);
}

TEST_P(Interop, AForwardedConnectionCarriesBothWays) {
  if (!peer->Abilities().forwarding) GTEST_SKIP() << GetParam() << " does not forward connections";
  TEchoListener echo;
  auto c = Open(AnyLogin());
  (*c)->OpenDirectTcpip("127.0.0.1", echo.port);
  (*c)->PutBuffer("ping\n", 5, false);
  std::string seen;
  EXPECT_TRUE(ReadUntil(**c, "echo:ping\n", &seen)) << seen;
  (*c)->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, Interop, ::testing::Values("dropbear", "tinysshd", "asyncssh", "lsh"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace talvine::test
