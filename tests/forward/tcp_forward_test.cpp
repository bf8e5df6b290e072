// Forwarding sections relaying real clients (curl, socat) through the stock
// sshd to an HTTP server and an echo server on the host side.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "config/first_run.h"
#include "config/global_config.h"
#include "forward/forward_fixture.h"
#include "forward/forward_log.h"
#include "peers/line_peers.h"
#include "e2e/tmux_pane.h"
#include "foundation/messages.h"
#include "platform/net_address.h"
#include "ssh/channel.h"

namespace talvine::test {
namespace {

std::string Sha256(const std::string& path) { return talvine::e2e::Run("sha256sum < " + path + " | cut -d' ' -f1"); }

// curl asks no proxy of the environment: the tests speak to the loopback only.
std::string Curl(int port, const std::string& path, const std::string& out) {
  return talvine::e2e::Run("curl -s --noproxy '*' --max-time 60 -o " + out + " -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) +
                "/" + path);
}

TEST_F(ForwardTest, TwoSectionsRelayHttpAndEchoWhole) {
  TrustServer();
  const int web = FreePort(), echoed = FreePort();
  LoadAndStart(Section("web", web, httpPort) + Section("echo", echoed, echoPort));
  ASSERT_TRUE(WaitForListener(web) && WaitForListener(echoed));
  // Finding the listeners made a client each, gone at once.
  ASSERT_TRUE(WaitForLog("Connection to 127.0.0.1 closed", 2));
  ClearForwardLog();

  // The page, byte for byte.
  EXPECT_EQ(Curl(web, "index.html", home + "/page"), "200");
  EXPECT_EQ(Sha256(home + "/page"), Sha256(siteDir + "/index.html"));
  // Each client its own login; the lines of one client in order.
  ASSERT_TRUE(WaitForLog("Connection to 127.0.0.1 closed"));
  const std::string sshdPort = std::to_string(sshd->Port());
  const std::vector<std::string> expected = {
      "web: Accepted connection on 127.0.0.1 port " + std::to_string(web),
      "web: Logged in 127.0.0.1 port " + sshdPort + " as " + kSshTestUser + ", ssh2",
      "web: Forwarding connection from 127.0.0.1 port " + sshdPort + " to 127.0.0.1 port " +
          std::to_string(httpPort),
      "web: Connection to 127.0.0.1 closed"};
  std::vector<std::string> web_lines;
  for (const std::string& line : Messages())
    if (line.rfind("web:", 0) == 0) web_lines.push_back(line);
  EXPECT_EQ(web_lines, expected);

  // 16 downloads of 10 MiB at once, each its own login.
  std::string script;
  for (int i = 0; i < 16; ++i)
    script += "curl -s --noproxy '*' --max-time 120 -o " + home + "/big" + std::to_string(i) + " http://127.0.0.1:" +
              std::to_string(web) + "/big.bin & ";
  RunCommand(script + "wait");
  const std::string want = Sha256(siteDir + "/big.bin");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Sha256(home + "/big" + std::to_string(i)), want) << i;

  // 10 MiB through the echo forward comes back whole; the client's end of
  // stream reaches the echo server, whose end comes back.
  RunCommand("head -c 10485760 /dev/urandom > " + home + "/echo.in");
  EXPECT_EQ(RunCommand("socat -t 60 - TCP:127.0.0.1:" + std::to_string(echoed) + " < " + home + "/echo.in > " +
                       home + "/echo.out"),
            0);
  EXPECT_EQ(Sha256(home + "/echo.out"), Sha256(home + "/echo.in"));
  EXPECT_TRUE(WaitForLog("Connection to 127.0.0.1 closed", 18));
}

TEST_F(ForwardTest, BadInputShowsInTheLogAndOthersGoOn) {
  TrustServer();
  const int good = FreePort(), refused = FreePort(), wrongPassword = FreePort();
  // A port already taken by another listener.
  const TListeningProgram taken({"/usr/bin/socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork", "/dev/null"});
  const int busy = taken.Port();
  const TRefusingPort closed;
  LoadAndStart(Section("busy", busy, httpPort) + Section("good", good, echoPort) +
               Section("refused", refused, closed.Port()) +
               Section("wrongpw", wrongPassword, echoPort, "SSH_AUTH = pwd:not-the-password\n"));
  ASSERT_TRUE(WaitForLog("Exception."));
  EXPECT_TRUE(WaitForListener(good));

  // The target port refuses: the server's open failure is logged.
  EXPECT_EQ(RunCommand("echo x | socat -t 60 - TCP:127.0.0.1:" + std::to_string(refused) + " >/dev/null"), 0);
  EXPECT_TRUE(WaitForLog("refused: " + std::string(FORMAT_MSG(SSH2_CONNECT, kSsh2MsgChannelOpenFailure))))
      << testing::PrintToString(Messages());
  // A login that fails.
  RunCommand("echo x | socat -t 60 - TCP:127.0.0.1:" + std::to_string(wrongPassword) + " >/dev/null");
  EXPECT_TRUE(WaitForLog("wrongpw: Connection to 127.0.0.1 closed"));
  // A client that connects and leaves at once.
  EXPECT_TRUE(PortAccepts(good));
  EXPECT_TRUE(WaitForLog("good: Connection to 127.0.0.1 closed"));

  // 50 clients at once, each with its own line of text echoed.
  std::string script;
  for (int i = 0; i < 50; ++i)
    script += "(echo line-" + std::to_string(i) + " | socat -t 60 - TCP:127.0.0.1:" + std::to_string(good) + " > " +
              home + "/c" + std::to_string(i) + ") & ";
  RunCommand(script + "wait");
  for (int i = 0; i < 50; ++i) {
    std::ifstream in(home + "/c" + std::to_string(i));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "line-" + std::to_string(i));
  }
  EXPECT_TRUE(WaitForLog("good: Connection to 127.0.0.1 closed", 51));

  // The bind error of the busy section, as the server thread's exception.
  bool bindError = false;
  for (const std::string& line : Messages())
    bindError |= line.rfind("Exception.\r\n", 0) == 0 && line.find(std::to_string(busy)) != std::string::npos;
  EXPECT_TRUE(bindError);
  // The wrong password shows as the login's own error.
  bool loginError = false;
  for (const std::string& line : Messages())
    loginError |= line.rfind("wrongpw: ", 0) == 0 && line.find("Logged in") == std::string::npos &&
                  line.find("Accepted") == std::string::npos && line.find("Starting") == std::string::npos &&
                  line.find("closed") == std::string::npos;
  EXPECT_TRUE(loginError);
}

TEST_F(ForwardTest, UntrustedHostKeysRefuseTheLogin) {
  const int port = FreePort();
  LoadAndStart(Section("fwd", port, echoPort));
  ASSERT_TRUE(WaitForListener(port));
  const size_t sshdLogBefore = sshd->Log().size();
  const std::string aborted = MSG(SSH_CONNECT_ERROR_ABORTED);
  // Unknown: nothing is trusted or stored.
  RunCommand("echo x | socat -t 60 - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null");
  // Finding the listener made the first client.
  EXPECT_TRUE(WaitForLog("fwd: " + aborted, 2));
  EXPECT_NE(access((home + "/known_hosts2").c_str(), F_OK), 0);
  // Changed: another key stored for the server.
  ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + home + "/other >/dev/null"), 0);
  {
    std::ifstream in(home + "/other.pub");
    std::string key;
    std::getline(in, key);
    std::ofstream(home + "/known_hosts2") << "[127.0.0.1]:" << sshd->Port() << " " << key << "\n";
  }
  RunCommand("echo x | socat -t 60 - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null");
  EXPECT_TRUE(WaitForLog("fwd: " + aborted, 3));
  for (const std::string& line : Messages()) EXPECT_EQ(line.find("Logged in"), std::string::npos) << line;
  EXPECT_EQ(sshd->Log().find("Accepted password", sshdLogBefore), std::string::npos);
}

TEST_F(ForwardTest, TargetThatSpeaksAndLeavesAtOnceIsDeliveredWhole) {
  TrustServer();
  const TListeningProgram target(
      {"/usr/bin/socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork", "SYSTEM:echo hello"});
  const int greeter = target.Port(), port = FreePort();
  LoadAndStart(Section("greet", port, greeter));
  ASSERT_TRUE(WaitForListener(port));
  EXPECT_EQ(talvine::e2e::Run("socat -t 60 -T 60 TCP:127.0.0.1:" + std::to_string(port) + " - </dev/null"),
            "hello\n");
  EXPECT_EQ(talvine::e2e::Run("socat -t 60 -T 60 TCP:127.0.0.1:" + std::to_string(port) + " - </dev/null | head -c 1"),
            "h");
}

TEST_F(ForwardTest, LoginsGoThroughTheSectionsSocksProxy) {
  TrustServer();
  TMicrosocksPeer proxy("proxyuser", "proxy-pw");
  const int port = FreePort();
  LoadAndStart(Section("viaproxy", port, echoPort,
                       "SOCKS_ADDRESS = 127.0.0.1:" + std::to_string(proxy.Port()) +
                           "\nSOCKS_USER = proxyuser\nSOCKS_PASSWORD = proxy-pw\n"));
  ASSERT_TRUE(WaitForListener(port));
  EXPECT_EQ(talvine::e2e::Run("echo through-socks | socat -t 60 -T 60 - TCP:127.0.0.1:" + std::to_string(port)),
            "through-socks\n");
  EXPECT_TRUE(WaitForLog("viaproxy: Logged in 127.0.0.1 port " + std::to_string(sshd->Port())));
}

TEST_F(ForwardTest, DefaultInterfaceIsTheLoopbackOnly) {
  TrustServer();
  const int local = FreePort(), every = FreePort();
  LoadAndStart(Section("local", local, echoPort) + Section("every", every, echoPort, "FORWARD_INTERFACE = 0.0.0.0\n"));
  ASSERT_TRUE(WaitForListener(local) && WaitForListener(every));
  // Where each listens is read from its socket; 127.0.0.2, another
  // loopback address, shows what that means for a client.
  EXPECT_EQ(ListeningAddresses(local), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(ListeningAddresses(every), std::vector<std::string>{"0.0.0.0"});
  EXPECT_FALSE(Reachable("127.0.0.2", local));
  EXPECT_TRUE(Reachable("127.0.0.2", every));
  EXPECT_TRUE(WaitForLog("local: Starting TCP forwarding server on port " + std::to_string(local) +
                         ". Interface(s): 127.0.0.1"));
  EXPECT_TRUE(WaitForLog("every: Starting TCP forwarding server on port " + std::to_string(every) +
                         ". Interface(s): *"));
}

TEST_F(ForwardTest, AListenerOnIPv6RelaysACurlDownloadToAnIPv6Target) {
  TrustServer();
  const TListeningProgram v6http(
      {"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "::1", "--directory", siteDir});
  const int port = FreePort();
  LoadAndStart(Section("v6", port, httpPort,
                       "FORWARD_INTERFACE = ::1\nFORWARD_ADDRESS = [::1]:" + std::to_string(v6http.Port()) + "\n"));
  ASSERT_TRUE(WaitForListener(port, "::1"));
  EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"::1"});
  EXPECT_FALSE(Reachable("127.0.0.1", port));
  EXPECT_TRUE(WaitForLog("v6: Starting TCP forwarding server on port " + std::to_string(port) + ". Interface(s): ::1"));
  const std::string out = home + "/v6-big";
  // "-g": the brackets of the URL are IPv6, not a glob.
  EXPECT_EQ(talvine::e2e::Run("curl -g -s --noproxy '*' --max-time 120 -o " + out + " -w '%{http_code}' 'http://[::1]:" +
                              std::to_string(port) + "/big.bin'"),
            "200");
  EXPECT_EQ(Sha256(out), Sha256(siteDir + "/big.bin"));
  EXPECT_TRUE(WaitForLog("v6: Accepted connection on ::1 port " + std::to_string(port)));
  EXPECT_TRUE(WaitForLog(" to ::1 port " + std::to_string(v6http.Port())));
}

TEST_F(ForwardTest, ANamedInterfaceListensOnEveryAddressOfTheName) {
  TrustServer();
  const int port = FreePort();
  LoadAndStart(Section("named", port, echoPort, "FORWARD_INTERFACE = localhost\n"));
  // What the system's resolver gives for the name, both families when it
  // has both.
  std::vector<TNetAddress> addresses;
  ASSERT_EQ(ResolveListenAddresses("localhost", port, &addresses), 0);
  std::vector<std::string> expected;
  for (const TNetAddress& address : addresses) expected.push_back(NetAddressText(address));
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(WaitForListener(port, expected[0].c_str()));
  EXPECT_EQ(ListeningAddresses(port), expected);
  for (const std::string& address : expected)
    EXPECT_EQ(talvine::e2e::Run("echo named | socat -t 60 -T 60 - TCP:" + BracketedHost(address) + ":" +
                                std::to_string(port)),
              "named\n")
        << address;
}

TEST_F(ForwardTest, ASectionWithoutATargetStartsNoServerAndSaysWhy) {
  TrustServer();
  // The configuration a first start writes (its default section has an empty
  // FORWARD_ADDRESS that every section inherits) plus a section that names
  // no target of its own, and one that does.
  ASSERT_TRUE(SeedProgramHome(home + "/Talvine.ini", true));
  std::ostringstream firstRun;
  firstRun << std::ifstream(home + "/Talvine.ini").rdbuf();
  ASSERT_NE(firstRun.str().find("FORWARD_ADDRESS = \n"), std::string::npos);
  GlobalConfig().Reset();
  const int untargeted = FreePort(), targeted = FreePort();
  LoadAndStart(firstRun.str() + "DEFINE_PORT_FORWARDING pb {\nADDRESS = ssh2:127.0.0.1:" +
               std::to_string(sshd->Port()) + "\nUSER = " + kSshTestUser + "\nSSH_AUTH = pwd:" + kSshTestPassword +
               "\nFORWARD_PORT = " + std::to_string(untargeted) + "\n}\n" + Section("good", targeted, echoPort));
  EXPECT_TRUE(WaitForLog("pb: No server started on port " + std::to_string(untargeted) +
                         ": the section has no FORWARD_ADDRESS to forward to"));
  // The servers are started in order: once the later one listens, the
  // earlier one would have too.
  ASSERT_TRUE(WaitForListener(targeted));
  EXPECT_FALSE(Reachable("127.0.0.1", untargeted));
  EXPECT_EQ(forwards->Count(), 1u);
  for (const std::string& line : Messages()) {
    EXPECT_EQ(line.find("pb: Starting"), std::string::npos) << line;
    EXPECT_EQ(line.find("pb: Accepted"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace talvine::test
