/*
 * Exercises the listening side of the TCP transport. It binds to the loopback, accepts clients as
 * TTCPConnection objects that carry the server's screen index, and listens on several addresses at
 * once. It also checks that a busy port cannot be bound a second time and that closing the socket
 * ends a blocked Accept. Because Accept blocks, each test runs it through std::async and connects
 * a client from the test thread before taking the result. Failures are compared against keyed
 * message texts that carry Windows Sockets codes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "foundation/messages.h"
#include "platform/net_address.h"
#include "transport/server_tcp_connection.h"
#include "transport/tcp_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::Loopback;
using test::RaisedText;


TEST(ServerTcpTest, AcceptedPeersBecomeConnectedConnections) {
  // Screen index 3 lets the test check that the accepted connection inherits it.
  TServerTCPConnection server(nullptr, 3);
  // Port 0 lets the system pick a free port, which LocalPort reads back.
  server.Bind(0, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(server.State(), kConnected);
  // No client has connected yet, so a zero-length wait reports nothing pending.
  EXPECT_FALSE(server.WaitForData(0));
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
  TTCPConnection client(nullptr, 0);
  client.SetEndpoint(Loopback(server.LocalPort()));
  client.Connect();
  std::unique_ptr<TTCPConnection> local = accepted.get();
  EXPECT_EQ(local->State(), kConnected);
  EXPECT_EQ(local->screenIndex, 3);
  EXPECT_EQ(NetAddressText(server.peerAddress), "127.0.0.1");

  local->PutBuffer("ping", 4, false);
  char buffer[8];
  ASSERT_EQ(client.GetBuffer(buffer, sizeof buffer, false), 4);
  client.PutBuffer("pong", 4, false);
  ASSERT_EQ(local->GetBuffer(buffer, sizeof buffer, false), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");
  // Destroying the accepted side closes its socket, so the client's next read returns 0.
  local.reset();
  EXPECT_EQ(client.GetBuffer(buffer, sizeof buffer, false), 0);
}

TEST(ServerTcpTest, OneServerAcceptsOnEveryAddressItListensOn) {
  // A name with both loopback addresses: each family reaches the server.
  TServerTCPConnection probe(nullptr, 0);
  // The probe binds IPv6 port 0 only to learn a free port, then closes so that the server can take
  // that port for both families.
  probe.Bind(LoopbackAddress(AF_INET6, 0));
  const int port = probe.LocalPort();
  probe.CloseSocket();
  TServerTCPConnection server(nullptr, 0);
  server.Listen({LoopbackAddress(AF_INET, port), LoopbackAddress(AF_INET6, port)});
  for (const char* host : {"::1", "127.0.0.1", "[::1]"}) {
    auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
    TTCPConnection client(nullptr, 0);
    client.SetEndpoint(TTcpEndpoint{host, port, 0});
    client.Connect();
    std::unique_ptr<TTCPConnection> local = accepted.get();
    // UnbracketedHost strips "[::1]" down to "::1", the text the server reports.
    EXPECT_EQ(NetAddressText(server.peerAddress), UnbracketedHost(host));
    local->PutBuffer("v", 1, false);
    char byte = 0;
    ASSERT_EQ(client.GetBuffer(&byte, 1, false), 1) << host;
  }
  // Closing ends a pending accept on all of them.
  auto pending = std::async(std::launch::async, [&]() -> std::string {
    try {
      server.Accept();
      return "accepted";
    } catch (const TException& e) {
      return e.text;
    }
  });
  // Closing while Accept blocks makes it raise the not-a-socket error, code 10038.
  server.CloseSocket();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(pending.get(), RaisedText(FORMAT_MSG(TCP_ACCEPT, 10038, "Socket operation on non-socket")));
  TTCPConnection late(nullptr, 0);
  late.SetEndpoint(TTcpEndpoint{"::1", port, 0});
  // Once the server is closed nothing listens on the port, so a new client fails to connect.
  EXPECT_THROW(late.Connect(), TException);
}

TEST(ServerTcpTest, APortInUseCannotBeBoundTwice) {
  TServerTCPConnection first(nullptr, 0);
  first.Bind(0, htonl(INADDR_LOOPBACK));
  const int port = first.LocalPort();
  TServerTCPConnection second(nullptr, 0);
  try {
    second.Bind(port, htonl(INADDR_LOOPBACK));
    FAIL() << "bound twice";
  } catch (const TException& e) {
    EXPECT_EQ(e.text, RaisedText(FORMAT_MSG(TCP_BIND_BIND, port, 10048, "Address already in use")));
  }
  // A failed bind leaves the server not connected.
  EXPECT_EQ(second.State(), kNotConnected);
}

TEST(ServerTcpTest, ClosingTheSocketEndsAPendingAccept) {
  TServerTCPConnection server(nullptr, 0);
  server.Bind(0, htonl(INADDR_LOOPBACK));
  auto accepted = std::async(std::launch::async, [&]() -> std::string {
    try {
      server.Accept();
      return "accepted";
    } catch (const TException& e) {
      return e.text;
    }
  });
  // The pause gives Accept time to block before the socket closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.CloseSocket();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(accepted.get(), RaisedText(FORMAT_MSG(TCP_ACCEPT, 10038, "Socket operation on non-socket")));
  // An accept that failed leaves no peer address behind.
  EXPECT_EQ(server.peerAddress.length, 0u);
}

}  // namespace
}  // namespace talvine
