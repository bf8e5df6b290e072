/*
 * Helpers and a fixture for port-forwarding tests. Once per suite it starts an sshd with raised
 * connection limits, a Python HTTP server over a temporary site with a small page and a 10 MiB
 * random file, and an echo server, all on loopback. Each test gets a fresh temporary home that is
 * also the current directory, a reset global config and an empty forward log. A test writes known
 * hosts with TrustServer, builds sections with Section and runs them with LoadAndStart. TearDown
 * stops the forwards before it leaves the home and removes it.
 */
#include "forward/forward_fixture.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/config_file.h"
#include "config/global_config.h"
#include "forward/forward_log.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "e2e/tmux_pane.h"

namespace talvine::test {

bool WaitForListener(int port, const char* address) {
  return WaitFor([port, address] { return Reachable(address, port); });
}

std::vector<std::string> ListeningAddresses(int port) {
  // "ss -ltnH 'sport = :PORT'" prints "LISTEN 0 128 127.0.0.1:PORT 0.0.0.0:*".
  std::istringstream lines(CommandOutput("ss -ltnH 'sport = :" + std::to_string(port) + "'"));
  std::vector<std::string> addresses;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, received, sent, local;
    // The fourth field is address:port; rfind is used because IPv6 addresses contain colons, and
    // "[::]" becomes "::".
    fields >> state >> received >> sent >> local;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    std::string address = local.substr(0, colon);
    if (address.size() > 2 && address.front() == '[') address = address.substr(1, address.size() - 2);
    addresses.push_back(address);
  }
  // Sorted so that a test can compare against a fixed list; duplicates are kept.
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

bool Reachable(const char* address, int port) {
  sockaddr_in6 a{};
  const bool v6 = inet_pton(AF_INET6, address, &a.sin6_addr) == 1;
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &b.sin_addr);
  a.sin6_family = AF_INET6;
  a.sin6_port = b.sin_port;
  // A refused or failed connect gives false, and the socket is closed either way.
  const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = v6 ? connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
                     : connect(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
  close(s);
  return ok;
}

// Shared by every test in the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
TSshdPeer* ForwardTest::sshd = nullptr;
std::string ForwardTest::siteDir;
int ForwardTest::httpPort = 0;
int ForwardTest::echoPort = 0;
TListeningProgram* ForwardTest::http = nullptr;
TListeningProgram* ForwardTest::echo = nullptr;

void ForwardTest::SetUpTestSuite() {
  // Many logins at once are the point of some tests; sshd's default would
  // drop unauthenticated connections from the eleventh on.
  sshd = new TSshdPeer({"MaxStartups=200", "MaxSessions=200"}, TSshdSetup::kStock);
  siteDir = MakeTempDir("talvine-forward-site");
  RunCommand("printf '<html>Talvine forward page</html>\\n' > " + siteDir + "/index.html");
  // 10485760 = 10 × 1024 × 1024 bytes of random data.
  RunCommand("head -c 10485760 /dev/urandom > " + siteDir + "/big.bin");
  http = new TListeningProgram(
      {"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1", "--directory", siteDir});
  httpPort = http->Port();
  echo = new TListeningProgram({"/usr/bin/python3", TALVINE_SOURCE_DIR "/tests/forward/echo_server.py", "{port}"});
  echoPort = echo->Port();
}

void ForwardTest::TearDownTestSuite() {
  delete http;
  delete echo;
  delete sshd;
  RemoveTree(siteDir);
}

void ForwardTest::SetUp() {
  LoadCatalogue("TAEng.lng");
  SetMessageWidth(1000);
  home = MakeTempDir("talvine-forward-home");
  startDir = std::filesystem::current_path();
  // Known hosts live in the program's home, the current directory.
  std::filesystem::current_path(home);
  GlobalConfig().Reset();
  // Config state is reset for each test so that nothing loaded by one test carries into the next.
  ConfigLineCounter() = 0;
  ClearForwardLog();
}

void ForwardTest::TearDown() {
  // The forward threads go first, before the directory change and before the home they run in is
  // removed.
  forwards.reset();
  std::filesystem::current_path(startDir);
  RemoveTree(home);
  GlobalConfig().Reset();
}

void ForwardTest::TrustServer() {
  std::ofstream out(home + "/known_hosts2");
  for (const char* type : {"rsa", "ed25519", "ecdsa256", "ecdsa384", "ecdsa521"})
    out << "[127.0.0.1]:" << sshd->Port() << " " << sshd->HostKeyPublic(type);
}

std::string ForwardTest::Section(const std::string& name, int localPort, int targetPort, const std::string& extra) {
  return "DEFINE_PORT_FORWARDING " + name + " {\nADDRESS = ssh2:127.0.0.1:" + std::to_string(sshd->Port()) +
         "\nUSER = " + kSshTestUser + "\nSSH_AUTH = pwd:" + kSshTestPassword +
         "\nFORWARD_PORT = " + std::to_string(localPort) + "\nFORWARD_ADDRESS = 127.0.0.1:" +
         std::to_string(targetPort) + "\n" + extra + "}\n";
}

void ForwardTest::LoadAndStart(const std::string& configText) {
  LoadConfigText(configText, "test.ini");
  forwards = std::make_unique<CForwardThreadArray>();
  forwards->StartAll(0);
}

std::vector<std::string> ForwardLogMessages() {
  std::vector<std::string> messages;
  // "Dec 13 14:05:01 " leads every line of a section.
  for (const std::string& line : ForwardLogLines())
    messages.push_back(line.size() > 16 && line[15] == ' ' && line[3] == ' ' ? line.substr(16) : line);
  return messages;
}

// Rereads the whole log every 20 ms for up to 30 s; a line counts once however often it holds the
// text.
bool WaitForForwardLog(const std::string& text, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int found = 0;
    for (const std::string& line : ForwardLogMessages())
      if (line.find(text) != std::string::npos) ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace talvine::test
