// A name with several addresses: each is tried in the resolver's order, a
// silent one gives way to the next after the attempt delay, and a failure
// names the last attempt's error. The names come from a resolver of the
// test's own, given to the connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "foundation/messages.h"
#include "loopback_peer.h"
#include "platform/net_address.h"
#include "transport/server_tcp_connection.h"
#include "transport/tcp_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::RaisedText;

TNetAddress Address(const char* literal, int port) {
  std::vector<TNetAddress> found;
  EXPECT_EQ(ResolveHost(literal, port, &found), 0) << literal;
  return found.empty() ? TNetAddress{} : found[0];
}

// An address whose length no system accepts: its connect fails at once
// with "Invalid argument", and nothing leaves the machine.
TNetAddress Unusable() {
  TNetAddress address = Address("127.0.0.1", 9);
  address.length = 4;
  return address;
}

// A resolver that knows one name.
TResolver Knows(const std::vector<TNetAddress>& addresses) {
  return [addresses](const std::string& host, int, std::vector<TNetAddress>* found) {
    if (host != "many.test") return int{kWsaHostNotFound};
    *found = addresses;
    return 0;
  };
}

// A listener of the loopback that never accepts and whose queue is full:
// a connect to it gets no answer until the system gives up.
class TSilentPort {
 public:
  TSilentPort() {
    TNetAddress address = LoopbackAddress(AF_INET, 0);
    bind(listener, address.Get(), address.length);
    listen(listener, 0);
    port = LocalAddressOf(listener).Port();
    filler.SetEndpoint(test::Loopback(port));
    filler.Connect();
  }
  ~TSilentPort() { close(listener); }
  int Port() const { return port; }

 private:
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  TTCPConnection filler{nullptr, 0};
};

std::string ConnectFailure(TTCPConnection& connection) {
  try {
    connection.Connect();
    return "connected";
  } catch (const TException& e) {
    return e.text;
  }
}

TEST(TcpAddressesTest, AnAddressThatRefusesGivesWayToTheNext) {
  test::TLoopbackPeer peer([](int s) { test::WriteAll(s, "second"); });
  // Nothing listens on 127.0.0.2 at the peer's port.
  TTCPConnection connection(nullptr, 0);
  connection.SetEndpoint(TTcpEndpoint{"many.test", peer.Port(), 0});
  connection.SetResolver(Knows({Address("127.0.0.2", peer.Port()), Address("127.0.0.1", peer.Port())}));
  connection.Connect();
  char text[6];
  ASSERT_EQ(test::ReadExactly(connection.GetSocket(), sizeof text), "second");
}

TEST(TcpAddressesTest, ASilentAddressGivesWayAfterTheAttemptDelay) {
  const TSilentPort silent;
  TServerTCPConnection server(nullptr, 0);
  server.Bind(LoopbackAddress(AF_INET6, 0));
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
  TTCPConnection connection(nullptr, 0);
  connection.SetEndpoint(TTcpEndpoint{"many.test", 0, 0});
  connection.SetResolver(Knows({Address("127.0.0.1", silent.Port()), Address("::1", server.LocalPort())}));
  const auto start = std::chrono::steady_clock::now();
  // Without the second attempt this waits for the system's time-out.
  auto connecting = std::async(std::launch::async, [&] { return ConnectFailure(connection); });
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(test::kWaitSeconds)), std::future_status::ready);
  ASSERT_EQ(connecting.get(), "connected");
  ::testing::Test::RecordProperty(
      "connect_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count()));
  std::unique_ptr<TTCPConnection> local = accepted.get();
  EXPECT_EQ(NetAddressText(server.peerAddress), "::1");
  local->PutBuffer("v6", 2, false);
  char text[2];
  EXPECT_EQ(connection.GetBuffer(text, 2, false), 2);
}

TEST(TcpAddressesTest, WhenEveryAddressFailsTheLastFailureIsNamed) {
  const int refused = test::RefusedPort();
  struct {
    std::vector<TNetAddress> addresses;
    int code;
    const char* text;
  } cases[] = {
      {{Address("127.0.0.1", refused), Unusable()}, 10022, "Invalid argument"},
      {{Unusable(), Address("127.0.0.1", refused)}, 10061, "Connection refused"},
      {{Address("::1", refused)}, 10061, "Connection refused"},
  };
  for (const auto& c : cases) {
    TTCPConnection connection(nullptr, 0);
    connection.SetEndpoint(TTcpEndpoint{"many.test", 2222, 0});
    connection.SetResolver(Knows(c.addresses));
    EXPECT_EQ(ConnectFailure(connection), RaisedText(FORMAT_MSG(TCP_CONNECT, "many.test", 2222, c.code, c.text)));
    EXPECT_EQ(connection.GetSocket(), kNoSocket);
  }
}

TEST(TcpAddressesTest, AnIPv6LiteralReachesSocatOnTheIPv6Loopback) {
  const test::TListeningProgram socat({"/usr/bin/socat", "TCP6-LISTEN:{port},bind=[::1],reuseaddr", "EXEC:cat"});
  TTCPConnection connection(nullptr, 0);
  connection.SetEndpoint(TTcpEndpoint{"[::1]", socat.Port(), 0});
  connection.Connect();
  connection.PutBuffer("echo", 4, false);
  connection.ShutdownSend();
  EXPECT_EQ(test::ReadExactly(connection.GetSocket(), 4), "echo");
}

}  // namespace
}  // namespace talvine
