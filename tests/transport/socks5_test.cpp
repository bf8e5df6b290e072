// SOCKS5 towards microsocks (with and without its login) and towards
// scripted proxies that answer in fragments or refuse: the handshake's
// bytes, every reply read to its exact length, and the keyed errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "config/host_config.h"
#include "foundation/messages.h"
#include "loopback_peer.h"
#include "transport/socks5_connection.h"
#include "transport/tcp_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::RaisedText;
using test::Bytes;
using test::ReadExactly;
using test::TLoopbackPeer;
using test::WriteAll;

// A target that answers what it reads with "<" and ">" around it.
void EchoTarget(int s) {
  char buffer[256];
  // A single recv: a target whose text arrives in pieces echoes only the first piece.
  const ssize_t n = recv(s, buffer, sizeof buffer, 0);
  if (n > 0) WriteAll(s, "<" + std::string(buffer, static_cast<size_t>(n)) + ">");
}

class Socks5Test : public ::testing::Test {
 protected:
  void Target(int port) { host.SetOption("ADDRESS", "raw:127.0.0.1:" + std::to_string(port)); }
  // An empty user and password mean no login is offered, as the last microsocks check shows.
  void Proxy(int port, const std::string& user = "", const std::string& password = "") {
    host.SetOption("SOCKS_ADDRESS", "127.0.0.1:" + std::to_string(port));
    host.SetOption("SOCKS_USER", user);
    host.SetOption("SOCKS_PASSWORD", password);
  }
  // A raw TCP connection through the proxy, as the sessions make it.
  std::unique_ptr<TTCPConnection> Connected() {
    auto connection = std::make_unique<TTCPConnection>(&host, 0);
    // The proxy object is handed to the connection, which runs the SOCKS5 handshake inside
    // Connect.
    connection->SetProxy(std::make_unique<TSocks5Connection>(&host, 0));
    connection->Connect();
    return connection;
  }
  static std::string Exchange(TTCPConnection& connection, const std::string& text) {
    connection.PutBuffer(text.data(), static_cast<int>(text.size()), false);
    std::string got;
    char buffer[256];
    // Waits for the text plus its two brackets, 7 bytes for "plain", or for the stream to end.
    while (got.size() < text.size() + 2) {
      const int n = connection.GetBuffer(buffer, sizeof buffer, false);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // The text the connection raised, "" when it connected.
  std::string ConnectError() {
    try {
      Connected();
    } catch (const TException& e) {
      return e.what();
    }
    return "";
  }
  THostConfig host;
};

TEST_F(Socks5Test, RelaysThroughMicrosocksWithAndWithoutLogin) {
  {
    test::TMicrosocksPeer proxy;
    TLoopbackPeer target(EchoTarget);
    Target(target.Port());
    Proxy(proxy.Port());
    auto connection = Connected();
    EXPECT_EQ(Exchange(*connection, "plain"), "<plain>");
    // The proxy's socket stands for the connection's.
    EXPECT_NE(connection->GetSocket(), kNoSocket);
  }
  // This proxy outlives the block so that the failing logins below reuse it.
  test::TMicrosocksPeer proxy("proxyuser", "proxy-pw");
  {
    TLoopbackPeer target(EchoTarget);
    Target(target.Port());
    Proxy(proxy.Port(), "proxyuser", "proxy-pw");
    auto connection = Connected();
    EXPECT_EQ(Exchange(*connection, "login"), "<login>");
  }
  // A target that closes at once; only its port is needed, since the proxy refuses before reaching
  // it.
  TLoopbackPeer unused([](int) {});
  Target(unused.Port());
  Proxy(proxy.Port(), "proxyuser", "wrong-pw");
  // microsocks refuses with "not allowed".
  EXPECT_EQ(ConnectError(), RaisedText(FORMAT_MSG(SOCKS5_ERROR_UNSUCCESSFUL_LOGIN, 2)));
  // Without a user the proxy finds no method it accepts.
  Proxy(proxy.Port());
  EXPECT_EQ(ConnectError(), RaisedText(FORMAT_MSG(SOCKS5_ERROR_UNKNOWN_AUTH_METHOD, 255)));
}

TEST_F(Socks5Test, RepliesCutIntoSingleBytesAreReadToTheirExactLength) {
  std::string greeting, login, request;
  TLoopbackPeer proxy([&](int s) {
    // The greeting is version, method count and one method; it is checked against {5, 1, 2} after
    // Join. The answer {5, 2} then goes out one byte at a time.
    greeting = ReadExactly(s, 3);
    for (char c : Bytes({5, 2})) WriteAll(s, std::string(1, c));
    // 1 + 1 + 2 + 1 + 2 counts the version byte, the user length, "me", the password length and
    // "pw".
    login = ReadExactly(s, 1 + 1 + 2 + 1 + 2);
    WriteAll(s, Bytes({1}));
    // The status byte comes after a pause, so the client must assemble the two-byte login reply
    // from two reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteAll(s, Bytes({0}));
    request = ReadExactly(s, 4 + 1 + 9 + 2);
    // A bound address given as a name, and the host's first bytes right
    // behind the reply.
    const std::string reply = Bytes({5, 0, 0, 3, 4}) + "bnd!" + Bytes({0, 80}) + "host-data";
    // Sent a byte at a time, the reply must be read to exactly its 11 bytes (header, length byte,
    // four name bytes, port). Reading more would swallow "host-data", which GetBuffer has to
    // return instead.
    for (char c : reply) {
      WriteAll(s, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Waits for the client's "x", so the peer does not close before the client has read
    // everything.
    ReadExactly(s, 1);
  });
  host.SetOption("ADDRESS", "raw:127.0.0.1:2323");
  Proxy(proxy.Port(), "me", "pw");
  auto connection = Connected();
  std::string data;
  char buffer[64];
  while (data.size() < 9) data.append(buffer, static_cast<size_t>(connection->GetBuffer(buffer, sizeof buffer, false)));
  EXPECT_EQ(data, "host-data");
  connection->PutBuffer("x", 1, false);
  // Joining first ensures the peer thread has finished writing the captured strings.
  proxy.Join();
  EXPECT_EQ(greeting, Bytes({5, 1, 2}));
  EXPECT_EQ(login, Bytes({1, 2}) + "me" + Bytes({2}) + "pw");
  // A dotted address still goes as a name.
  EXPECT_EQ(request, Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + Bytes({2323 >> 8, 2323 & 0xff}));
}

TEST_F(Socks5Test, AnIPv6TargetReachesSocatOnTheIPv6LoopbackThroughMicrosocksOnIPv6) {
  test::TMicrosocksPeer proxy("", "", "::1");
  const test::TListeningProgram target({"/usr/bin/socat", "TCP6-LISTEN:{port},bind=[::1],reuseaddr", "EXEC:cat"});
  host.SetOption("ADDRESS", "raw:[::1]:" + std::to_string(target.Port()));
  host.SetOption("SOCKS_ADDRESS", "[::1]:" + std::to_string(proxy.Port()));
  auto connection = Connected();
  connection->PutBuffer("over v6", 7, false);
  std::string got;
  char buffer[64];
  while (got.size() < 7) {
    const int n = connection->GetBuffer(buffer, sizeof buffer, false);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "over v6");
  // microsocks names the target it was led to.
  EXPECT_TRUE(test::WaitFor([&] { return proxy.Log().find("::1") != std::string::npos; })) << proxy.Log();
}

TEST_F(Socks5Test, AnIPv6LiteralGoesAsAnAddressAndAnIPv6BoundAddressIsRead) {
  std::string request;
  TLoopbackPeer proxy([&](int s) {
    ReadExactly(s, 3);
    WriteAll(s, Bytes({5, 0}));
    // 4 + 16 + 2 counts the header, a sixteen-byte IPv6 address and the port, so "[::1]" goes as
    // an address, not a name.
    request = ReadExactly(s, 4 + 16 + 2);
    // The reply names the proxy's own IPv6 address; the host's bytes follow.
    WriteAll(s, Bytes({5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x1f, 0x90}) + "v6-data");
    ReadExactly(s, 1);
  });
  host.SetOption("ADDRESS", "raw:[::1]:2323");
  Proxy(proxy.Port());
  auto connection = Connected();
  std::string data;
  char buffer[64];
  while (data.size() < 7) data.append(buffer, static_cast<size_t>(connection->GetBuffer(buffer, sizeof buffer, false)));
  EXPECT_EQ(data, "v6-data");
  connection->PutBuffer("x", 1, false);
  proxy.Join();
  EXPECT_EQ(request, Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2323 >> 8, 2323 & 0xff}));
}

TEST_F(Socks5Test, RefusalsAndBrokenRepliesRaiseTheirTexts) {
  struct {
    const char* what;
    std::string afterGreeting;  // the proxy's answers, then it closes
    std::string expected;
  } cases[] = {
      {"greeting cut", Bytes({5}), FORMAT_MSG(SOCKS5_ERROR_2BYTES, 1)},
      {"version 4", Bytes({4, 0}), FORMAT_MSG(SOCKS5_ERROR_VERSION, 5, 4)},
      {"no acceptable method", Bytes({5, 255}), FORMAT_MSG(SOCKS5_ERROR_UNKNOWN_AUTH_METHOD, 255)},
      {"connect refused", Bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), FORMAT_MSG(SOCKS5_ERROR_CONNECT, 5)},
      {"connect reply of one byte", Bytes({5, 0, 5}), FORMAT_MSG(SOCKS5_ERROR_ATLEAST_2BYTES, 1)},
      {"connect reply cut in the address", Bytes({5, 0, 5, 0, 0, 1, 127, 0}), FORMAT_MSG(SOCKS5_ERROR_SHORT_REPLY)},
      {"unknown address type", Bytes({5, 0, 5, 0, 0, 9, 1, 2, 3}), FORMAT_MSG(SOCKS5_ERROR_ADDRESS_TYPE, 9)},
  };
  host.SetOption("ADDRESS", "raw:127.0.0.1:23");
  // Each case gets a fresh proxy that reads the 3-byte greeting, sends its scripted answer and
  // shuts down its sending side, so the client sees the stream end. Reading up to 1000 bytes keeps
  // the socket open until the client gives up. For "greeting cut", only one of the two bytes
  // arrives, and the text reports 1.
  for (const auto& c : cases) {
    TLoopbackPeer proxy([&](int s) {
      ReadExactly(s, 3);
      WriteAll(s, c.afterGreeting);
      shutdown(s, SHUT_WR);
      ReadExactly(s, 1000);
    });
    Proxy(proxy.Port());
    EXPECT_EQ(ConnectError(), RaisedText(c.expected)) << c.what;
  }
}

TEST_F(Socks5Test, NamesLongerThan255BytesAreRefusedBeforeSending) {
  bool contacted = false;
  // `contacted` becomes true only if a byte reached the proxy; it is checked after Join.
  TLoopbackPeer proxy([&](int s) { contacted = !ReadExactly(s, 1).empty(); });
  // A 256-byte password cannot fit the one-byte length field, whose maximum is 255, so it is
  // refused before anything is sent.
  Proxy(proxy.Port(), "user", std::string(256, 'p'));
  host.SetOption("ADDRESS", "raw:127.0.0.1:23");
  EXPECT_EQ(ConnectError(), RaisedText(FORMAT_MSG(SOCKS5_ERROR_TOO_LONG, "password")));
  proxy.Join();
  EXPECT_FALSE(contacted);
}

TEST_F(Socks5Test, AProxyThatCannotBeReachedNamesItself) {
  // The error names the proxy's address and refused port, not the target, because the failing step
  // is reaching the proxy.
  const int refused = test::RefusedPort();
  Proxy(refused);
  host.SetOption("ADDRESS", "raw:127.0.0.1:23");
  EXPECT_EQ(ConnectError(), RaisedText(FORMAT_MSG(TCP_CONNECT, "127.0.0.1", refused, 10061, "Connection refused")));
}

}  // namespace
}  // namespace talvine
