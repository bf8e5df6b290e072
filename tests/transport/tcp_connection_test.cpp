/*
 * Tests TTCPConnection against loopback peers and socat. Covered are connecting by dotted address
 * or name, the keyed texts of failures, reading to the end of the stream in capped pieces, and the
 * send error after a reset. Further tests cover the queue that one thread fills and the reader
 * flushes, the recursive send lock, keep-alives sent no faster than their period, and Shutdown
 * waking a blocked read or a hanging connect. Each peer runs its behaviour on its own thread, so
 * promises, futures and Join order the two sides.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "foundation/messages.h"
#include "loopback_peer.h"
#include "transport/tcp_connection.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using test::Loopback;
using test::RaisedText;
using test::ReadExactly;
using test::TLoopbackPeer;
using test::WriteAll;


std::unique_ptr<TTCPConnection> ConnectTo(const TTcpEndpoint& endpoint) {
  // Connect throws on failure, so the helper only ever returns a connected connection.
  auto connection = std::make_unique<TTCPConnection>(nullptr, 0);
  connection->SetEndpoint(endpoint);
  connection->Connect();
  return connection;
}

// Reads until `count` bytes came or the peer closed.
std::string ReadAll(TTCPConnection& connection, size_t count) {
  std::string data;
  char buffer[65536];
  while (data.size() < count) {
    const int n = connection.GetBuffer(buffer, sizeof buffer, false);
    // A zero read is the end of the stream; what has arrived so far is returned.
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  // The byte values vary with a period that does not line up with any buffer size; for example i =
  // 7 gives (917 + 1) & 0xff = 150.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

TEST(TcpConnectTest, ExchangesDataWithADottedAndANamedHost) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TLoopbackPeer peer([](int s) { WriteAll(s, ReadExactly(s, 5) + " back"); });
    auto connection = ConnectTo(TTcpEndpoint{host, peer.Port(), 0});
    EXPECT_EQ(connection->State(), kConnected);
    EXPECT_NE(connection->GetSocket(), kNoSocket);
    connection->PutBuffer("hello", 5, false);
    EXPECT_EQ(ReadAll(*connection, 10), "hello back") << host;
    // The peer closed after answering: the end is not an error.
    char byte;
    // After the peer has closed, a read returns 0 and the state becomes kClosedByPeer without an
    // exception.
    EXPECT_EQ(connection->GetBuffer(&byte, 1, false), 0);
    EXPECT_EQ(connection->State(), kClosedByPeer);
  }
}

TEST(TcpConnectTest, FailuresCarryTheirKeyedTexts) {
  const int refused = test::RefusedPort();
  struct {
    TTcpEndpoint endpoint;
    std::string expected;
  } cases[] = {
      // The empty label fails in the resolver itself: no query leaves the machine.
      {{"nohost..invalid", 22, 0}, FORMAT_MSG(TCP_DNS, "nohost..invalid", "Host not found")},
      {Loopback(refused),
       FORMAT_MSG(TCP_CONNECT, "127.0.0.1", refused, 10061, "Connection refused")},
  };
  // After either failure the connection is back to not connected and holds no socket.
  for (const auto& c : cases) {
    TTCPConnection connection(nullptr, 0);
    connection.SetEndpoint(c.endpoint);
    try {
      connection.Connect();
      ADD_FAILURE() << "connected to " << c.endpoint.host;
    } catch (const TException& e) {
      EXPECT_EQ(e.text, RaisedText(c.expected));
    }
    EXPECT_EQ(connection.State(), kNotConnected);
    EXPECT_EQ(connection.GetSocket(), kNoSocket);
  }
}

TEST(TcpReadTest, APeerThatClosesAtOnceEndsTheStream) {
  TLoopbackPeer peer([](int) {});
  auto connection = ConnectTo(Loopback(peer.Port()));
  char buffer[16];
  EXPECT_EQ(connection->GetBuffer(buffer, sizeof buffer, false), 0);
  EXPECT_EQ(connection->State(), kClosedByPeer);
  EXPECT_TRUE(connection->WaitForData(0));
}

TEST(TcpReadTest, AFloodArrivesWholeInReadsOfAtMost16000Bytes) {
  // 8 << 20 is 8 MiB, far more than one read can return.
  const std::string flood = Pattern(8 << 20);
  TLoopbackPeer peer([&](int s) { WriteAll(s, flood); });
  auto connection = ConnectTo(Loopback(peer.Port()));
  std::string received;
  // Static keeps the 64 KiB buffer off the stack.
  static char buffer[65536];
  int largest = 0;
  for (int n; (n = connection->GetBuffer(buffer, sizeof buffer, false)) > 0;) {
    largest = std::max(largest, n);
    received.append(buffer, static_cast<size_t>(n));
  }
  // The buffer offers 65536 bytes, yet the largest read must equal kMaxRead, so reads are capped
  // by the connection and not by the caller.
  EXPECT_EQ(largest, TTCPConnection::kMaxRead);
  EXPECT_TRUE(received == flood) << received.size() << " of " << flood.size() << " bytes";
}

TEST(TcpReadTest, WaitForDataReportsWithoutConsuming) {
  std::promise<void> go;
  TLoopbackPeer peer([&](int s) {
    go.get_future().wait();
    WriteAll(s, "x");
    ReadExactly(s, 1);
  });
  auto connection = ConnectTo(Loopback(peer.Port()));
  // Before `go`, the short wait sees nothing. Afterwards both waits report data, showing that
  // waiting does not consume the byte GetBuffer then returns.
  EXPECT_FALSE(connection->WaitForData(1000));
  go.set_value();
  EXPECT_TRUE(connection->WaitForData(60'000'000));
  EXPECT_TRUE(connection->WaitForData(0));
  char byte;
  EXPECT_EQ(connection->GetBuffer(&byte, 1, false), 1);
  // The reply lets the peer's ReadExactly finish, so the peer can close.
  connection->PutBuffer("y", 1, false);
}

TEST(TcpWriteTest, WritingToAResetPeerRaisesTheSendError) {
  TLoopbackPeer peer([](int s) {
    ReadExactly(s, 1);
    // Closing without linger resets the stream.
    linger hard{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  auto connection = ConnectTo(Loopback(peer.Port()));
  connection->PutBuffer("x", 1, false);
  // Joining ensures the reset has been sent before the writes below begin.
  peer.Join();
  std::string text;
  const std::string chunk(4096, 'a');
  // The first writes can still succeed into the local buffer, so up to 1000 chunks of 4 KiB are
  // tried until one raises.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    try {
      connection->PutBuffer(chunk.data(), static_cast<int>(chunk.size()), false);
    } catch (const TException& e) {
      text = e.text;
    }
  }
  EXPECT_EQ(text, RaisedText(FORMAT_MSG(TCP_PUT, 10054, "Connection reset by peer")));
}

// The deferred-write path: bytes queued by another thread leave from the
// reader's wait, in pieces of at most 1024 bytes, in order, without waiting
// for any poll interval.
TEST(TcpQueueTest, FlushSendsQueuedBytesInPiecesOf1024) {
  const std::string queued = Pattern(3000);
  TLoopbackPeer peer([&](int s) { WriteAll(s, ReadExactly(s, queued.size()) == queued ? "ok" : "bad"); });
  auto connection = ConnectTo(Loopback(peer.Port()));
  // QueueData is called between LockQueue and UnlockQueue.
  connection->LockQueue();
  connection->QueueData(queued.data(), static_cast<int>(queued.size()));
  connection->UnlockQueue();
  // Each Flush sends at most 1024 bytes: 3000 - 1024 = 1976, 1976 - 1024 = 952, and the last 952
  // empties the queue.
  for (size_t left : {1976u, 952u, 0u}) {
    connection->Flush();
    EXPECT_EQ(connection->QueuedBytes(), left);
  }
  connection->Flush();  // an empty queue sends nothing
  // The peer answers "ok" only if all 3000 bytes came whole and in order.
  EXPECT_EQ(ReadAll(*connection, 2), "ok");
}

TEST(TcpQueueTest, BytesQueuedWhileTheReaderWaitsLeaveAtOnce) {
  const std::string queued = Pattern(5000);
  TLoopbackPeer peer([&](int s) { WriteAll(s, ReadExactly(s, queued.size()) == queued ? "ok" : "bad"); });
  auto connection = ConnectTo(Loopback(peer.Port()));
  auto reader = std::async(std::launch::async, [&] { return ReadAll(*connection, 2); });
  // The reader is blocked without a keep-alive period: only the wake-up can
  // make it send.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  connection->LockQueue();
  // Two pieces are queued under one lock, and the peer expects all 5000 bytes in the order queued.
  connection->QueueData(queued.data(), 2000);
  connection->QueueData(queued.data() + 2000, 3000);
  connection->UnlockQueue();
  if (reader.wait_for(std::chrono::seconds(test::kWaitSeconds)) != std::future_status::ready) {
    // Shutdown frees the blocked reader, so the test fails instead of hanging.
    connection->Shutdown();
    FAIL() << "the queued bytes never left";
  }
  EXPECT_EQ(reader.get(), "ok");
  EXPECT_EQ(connection->QueuedBytes(), 0u);
}

TEST(TcpQueueTest, QueuedBytesLeaveEvenWhileDataIsWaiting) {
  const std::string burst = Pattern(1 << 20);
  std::promise<std::string> reply;
  TLoopbackPeer peer([&](int s) {
    // A 60-second receive timeout bounds the peer's wait if the queued bytes never arrive.
    timeval limit{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The burst goes from its own thread so that the peer can wait for the 3 queued bytes while
    // the burst is still being sent.
    std::thread writer([&] { WriteAll(s, burst); });
    reply.set_value(ReadExactly(s, 3));
    writer.join();
  });
  auto connection = ConnectTo(Loopback(peer.Port()));
  ASSERT_TRUE(connection->WaitForData(60'000'000));
  connection->LockQueue();
  connection->QueueData("abc", 3);
  connection->UnlockQueue();
  // One read while the burst is still waiting must send the queue too.
  char buffer[100];
  const int first = connection->GetBuffer(buffer, sizeof buffer, false);
  EXPECT_GT(first, 0);
  EXPECT_EQ(reply.get_future().get(), "abc");
  // What follows the first read must be exactly the rest of the burst: its size minus `first`.
  EXPECT_EQ(ReadAll(*connection, burst.size()).size(), burst.size() - static_cast<size_t>(first));
}

TEST(TcpLockTest, TheSendLockOwnerIsKnownToOtherThreads) {
  TTCPConnection connection(nullptr, 0);
  // The owning thread never sees the lock as held by another, so the question is asked from a new
  // thread each time.
  auto seen_by_other = [&] { return std::async(std::launch::async, [&] { return connection.IsSendLockedByOther(); }).get(); };
  EXPECT_FALSE(seen_by_other());
  connection.LockSend();
  // A second LockSend from the same thread does not block, and each lock needs its own UnlockSend.
  connection.LockSend();
  EXPECT_FALSE(connection.IsSendLockedByOther());
  EXPECT_TRUE(seen_by_other());
  connection.UnlockSend();
  EXPECT_TRUE(seen_by_other()) << "still held once";
  connection.UnlockSend();
  EXPECT_FALSE(seen_by_other());
}

class TCountingConnection : public TTCPConnection {
 public:
  using TTCPConnection::TTCPConnection;
  // Counts keep-alives instead of sending anything on the wire.
  void SendKeepAlive() override { ++keep_alives; }
  std::atomic<int> keep_alives{0};
};

TEST(TcpKeepAliveTest, TheReaderSendsKeepAlivesOnlyWhenAsked) {
  // The peer stays quiet at least `quiet_ms`, and until the reader has sent
  // `expected` keep-alives; then it speaks. However long that took on a busy
  // machine, the reader sent no more than one a period.
  struct {
    int seconds;
    int quiet_ms;
    int expected;
  } cases[] = {{1, 2500, 2}, {0, 1200, 0}};
  for (const auto& c : cases) {
    TCountingConnection connection(nullptr, 0);
    TLoopbackPeer peer([&](int s) {
      const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.quiet_ms);
      test::WaitFor([&] { return std::chrono::steady_clock::now() >= quiet && connection.keep_alives >= c.expected; });
      WriteAll(s, "x");
    });
    connection.SetEndpoint(Loopback(peer.Port(), c.seconds));
    const auto start = std::chrono::steady_clock::now();
    connection.Connect();
    char byte;
    EXPECT_EQ(connection.GetBuffer(&byte, 1, false), 1);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(connection.keep_alives, c.expected) << "KEEP_ALIVE " << c.seconds;
    // At most one per period plus one; for example 3 s waited with a 1-second period allows 4.
    // With keep-alive off, none is allowed.
    const int most = c.seconds ? static_cast<int>(waited.count()) / c.seconds + 1 : 0;
    EXPECT_LE(connection.keep_alives, most) << "KEEP_ALIVE " << c.seconds << ", " << waited.count() << " s";
  }
}

TEST(TcpShutdownTest, ShutdownFromAnotherThreadWakesABlockedReader) {
  TLoopbackPeer peer([](int s) { ReadExactly(s, 1); });
  // Run both without keep-alive and with a 30-second period, so the wake-up cannot depend on the
  // periodic timer.
  for (int keep_alive : {0, 30}) {
    TLoopbackPeer idle_peer([](int s) { ReadExactly(s, 1); });
    auto connection = ConnectTo(Loopback(idle_peer.Port(), keep_alive));
    auto reader = std::async(std::launch::async, [&] {
      char buffer[64];
      return connection->GetBuffer(buffer, sizeof buffer, false);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection->Shutdown();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(test::kWaitSeconds)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_EQ(connection->State(), kClosedByPeer);
  }
  auto connection = ConnectTo(Loopback(peer.Port()));
  // Close on the test's own thread; a later read returns 0 instead of raising.
  connection->Close();
  char byte;
  EXPECT_EQ(connection->GetBuffer(&byte, 1, false), 0) << "a closed connection reads as ended";
}

// Whether a connection to 127.0.0.1:port is still waiting for the answer
// to its SYN.
bool ConnectWaits(int port) {
  char remote[16];
  // /proc/net/tcp shows the remote side as hex address and port; for port 2323 this builds
  // "0100007F:0913".
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "02") return true;  // SYN_SENT
  }
  return false;
}

TEST(TcpShutdownTest, ShutdownAbandonsAConnectThatHangs) {
  // A listener that never accepts and has a full queue leaves the next
  // connect waiting for the system's time-out.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below reads the port back.
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(full, 0), 0);
  socklen_t length = sizeof address;
  getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  // The filler takes the only place in the backlog-0 queue, so the next connect gets no answer.
  auto filler = ConnectTo(Loopback(port));

  TTCPConnection connection(nullptr, 0);
  connection.SetEndpoint(Loopback(port));
  auto connecting = std::async(std::launch::async, [&]() -> std::string {
    try {
      connection.Connect();
      return "connected";
    } catch (const TException& e) {
      return e.text;
    }
  });
  // Once the connect waits for its answer, a shutdown must end it.
  EXPECT_TRUE(test::WaitFor([&] { return ConnectWaits(port); }));
  connection.Shutdown();
  const bool ended = connecting.wait_for(std::chrono::seconds(test::kWaitSeconds)) == std::future_status::ready;
  close(full);  // lets a connect that was not woken fail too
  ASSERT_TRUE(ended);
  // A connect abandoned by Shutdown reports the interrupted-call code 10004 with the target's
  // address and port.
  EXPECT_EQ(connecting.get(),
            RaisedText(FORMAT_MSG(TCP_CONNECT, "127.0.0.1", port, 10004, "Interrupted function call")));
}

// Once against a real program: socat relaying to cat echoes what we send.
TEST(TcpPeerTest, EchoesThroughSocat) {
  const test::TListeningProgram socat({"/usr/bin/socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", "EXEC:cat"});
  auto connection = ConnectTo(Loopback(socat.Port()));
  const std::string text = Pattern(100000);
  // 100000 bytes go out in one PutBuffer and must come back unchanged from socat's cat.
  connection->PutBuffer(text.data(), static_cast<int>(text.size()), false);
  EXPECT_TRUE(ReadAll(*connection, text.size()) == text);
}

}  // namespace
}  // namespace talvine
