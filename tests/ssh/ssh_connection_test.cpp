// The version exchange against scripted servers.
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "../transport/loopback_peer.h"
#include "config/host_config.h"
#include "foundation/clock.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_connection.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

struct ExchangeResult {
  std::string error;
  std::string serverVersion;
  std::string sent;  // what the client sent
  uint32_t compat = 0;
};

// Runs ExchangeVersions against a server that sends `script` (and closes
// unless `stayOpen`).
ExchangeResult Exchange(const std::string& script, int major, const std::string& ownVersion = "",
                        bool stayOpen = false, int64_t timeoutMs = 180000) {
  // The peer lambda writes into result by reference; peer.Join below finishes the thread before
  // result is returned.
  ExchangeResult result;
  TLoopbackPeer peer([&](int socket) {
    WriteAll(socket, script);
    if (stayOpen) {
      result.sent = ReadExactly(socket, 1);  // waits until the client hangs up
      return;
    }
    // The server has nothing more to say; then reads the client's line.
    ::shutdown(socket, SHUT_WR);
    std::string got;
    char c;
    while (::recv(socket, &c, 1, 0) == 1) {
      got += c;
      if (c == '\n') break;
    }
    result.sent = got;
  });
  THostConfig host;
  host.SetOption("ADDRESS", "ssh2:127.0.0.1:" + std::to_string(peer.Port()));
  if (!ownVersion.empty()) host.SetOption("SSH_VERSION_STRING", ownVersion);
  TSSHConnection connection(&host, 0, major, major == 2 ? 1 : 5);
  // The default deadline is 180000 ms; the silent-server tests pass 300.
  connection.versionTimeoutMs = timeoutMs;
  connection.Connect();
  // The server version and flags are read even when the exchange failed.
  result.error = RaisedText([&] { connection.ExchangeVersions(); });
  result.serverVersion = connection.Context().serverVersion;
  result.compat = connection.CompatFlags();
  connection.Close();
  peer.Join();
  return result;
}

TEST(VersionExchange, BannerLinesAreSkippedAndLineEndsDoNotMatter) {
  // CRLF, LF, banner lines before the version, and a lone CR followed by junk: the version ends at
  // the CR, so "junk" is dropped.
  for (const char* script : {"SSH-2.0-OpenSSH_9.2\r\n", "SSH-2.0-OpenSSH_9.2\n",
                             "Welcome\r\nto the host\nSSH-2.0-OpenSSH_9.2\r\n", "SSH-2.0-OpenSSH_9.2\rjunk\n"}) {
    const ExchangeResult r = Exchange(script, 2);
    EXPECT_EQ(r.error, "") << script;
    EXPECT_EQ(r.serverVersion, "SSH-2.0-OpenSSH_9.2") << script;
    // The client's own line ends in LF only.
    EXPECT_EQ(r.sent, "SSH-2.1-Talvine-3.43\n");
    EXPECT_EQ(r.compat, 0u);
  }
}

TEST(VersionExchange, VersionNumbersAndTheConfiguredString) {
  // 1.99 is accepted for either protocol, while a 2.0 server is refused for protocol 1.
  EXPECT_EQ(Exchange("SSH-1.99-Other\n", 2).error, "");
  EXPECT_EQ(Exchange("SSH-1.99-Other\n", 1).error, "");
  EXPECT_EQ(Exchange("SSH-2.0-Other\n", 1).error,
            AsRaised("The server speaks SSH protocol version 2, but this connection uses version 1."));
  // A version line with no software part is refused.
  EXPECT_EQ(Exchange("SSH-2.0\n", 2).error, AsRaised("The server's version line cannot be understood: SSH-2.0"));
  // A configured version string is sent verbatim.
  EXPECT_EQ(Exchange("SSH-2.0-x\n", 2, "SSH-2.0-Custom_1").sent, "SSH-2.0-Custom_1\n");
  // A 400-character software name is cut so the stored line is 255 characters, prefix included.
  EXPECT_EQ(Exchange("SSH-2.0-" + std::string(400, 'v') + "\n", 2).serverVersion.size(), 255u);
}

TEST(VersionExchange, CompatibilityTable) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"2.0.13 (non-commercial)", 0x1225F}, {"2.0.10", 0x1225F}, {"2.4.0 SSH Secure Shell", 0x10},
      {"2.3.0", 0x2004},  {"2.1.0", 0x12055}, {"OpenSSH_2.0.1", 0}, {"3.2.9", 0}};
  // "OpenSSH_2.0.1" gets no flags though it contains a listed version number.
  for (const auto& [software, flags] : cases) EXPECT_EQ(CompatFlagsFor(software), flags) << software;
  // The software part with trailing vendor text still matches the 2.1.0 entry.
  EXPECT_EQ(Exchange("SSH-2.0-2.1.0 Vendor\n", 2).compat, 0x12055u);
}

TEST(VersionExchange, ServerThatClosesOrStaysSilent) {
  EXPECT_EQ(Exchange("", 2).error, AsRaised("The server closed the connection before sending its version."));
  EXPECT_EQ(Exchange("banner only\n", 2).error,
            AsRaised("The server closed the connection before sending its version."));
  // With the server open but silent, the 300 ms deadline raises the timeout text.
  EXPECT_EQ(Exchange("", 2, "", true, 300).error,
            AsRaised("TSSHConnection::ExchangeVersions. SSH version exchange timeout."));
}

TEST(VersionExchange, AtMost1024LinesBeforeTheVersionLine) {
  std::string banner;
  for (int i = 0; i < 1024; ++i) banner += "banner line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Exchange(banner + "SSH-2.0-OpenSSH_9.2\r\n", 2).error, "");
  EXPECT_EQ(Exchange(banner + "one more\r\nSSH-2.0-OpenSSH_9.2\r\n", 2).error,
            AsRaised("The server sent more than 1024 lines before its version line."));
}

// A server that keeps sending junk lines (one every 30 ms) and only then
// its version line: the deadline holds whatever arrives meanwhile.
TEST(VersionExchange, DeadlineHoldsWhileJunkKeepsComing) {
  TLoopbackPeer peer([](int socket) {
    const int64_t start = NowMs();
    while (NowMs() - start < 5000) {
      // A send fails once the client has hung up.
      if (::send(socket, "junk\r\n", 6, MSG_NOSIGNAL) != 6) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    WriteAll(socket, "SSH-2.0-Late\r\n");
    ReadExactly(socket, 1);  // until the client hangs up
  });
  THostConfig host;
  host.SetOption("ADDRESS", "ssh2:127.0.0.1:" + std::to_string(peer.Port()));
  TSSHConnection connection(&host, 0, 2, 1);
  // Junk arrives every 30 ms for 5 seconds; a deadline restarted on each line would never expire,
  // so the 300 ms timeout must fire regardless.
  connection.versionTimeoutMs = 300;
  connection.Connect();
  EXPECT_EQ(RaisedText([&] { connection.ExchangeVersions(); }),
            AsRaised("TSSHConnection::ExchangeVersions. SSH version exchange timeout."));
  connection.Close();
  peer.Join();
}

}  // namespace
}  // namespace talvine::test
