// Telnet towards scripted hosts on the loopback: the command scanner over
// reads cut anywhere, the answers to the host's negotiation, local echo,
// the escaping of byte 255 and the window size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/host_config.h"
#include "loopback_peer.h"
#include "transport/telnet_codes.h"
#include "transport/telnet_connection.h"
#include "transport/telnet_scanner.h"
#include "transport_test_support.h"

namespace talvine {
namespace {

using namespace telnet;
using test::Loopback;
using test::Bytes;
using test::ReadExactly;
using test::TLoopbackPeer;
using test::WriteAll;

// Records what the scanner hands out, commands and subnegotiations in one
// readable trace.
class TTrace : public TTelnetScanner::THandler {
 public:
  void OnCommand(uint8_t command, uint8_t option) override {
    trace += "C" + std::to_string(command) + "/" + std::to_string(option) + ";";
  }
  void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t length) override {
    trace += "S" + std::to_string(option) + ":" + std::string(reinterpret_cast<const char*>(data), length) + ";";
  }
  std::string trace;
};

// Scans `stream` in pieces that end at the given offsets.
std::pair<std::string, std::string> ScanInPieces(const std::string& stream, const std::vector<size_t>& cuts) {
  TTelnetScanner scanner;
  TTrace trace;
  std::string data;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    std::string piece = stream.substr(from, end - from);
    const size_t kept = scanner.Scan(reinterpret_cast<uint8_t*>(piece.data()), piece.size(), trace);
    data += piece.substr(0, kept);
    from = end;
  }
  return {data, trace.trace};
}

const std::string kMixedStream = "ab" + Bytes({IAC, DO, OPT_TERMINAL_TYPE}) + "c" +
                                 Bytes({IAC, SB, OPT_TERMINAL_TYPE, SEND, IAC, SE}) + Bytes({IAC, IAC}) + "d" +
                                 Bytes({IAC, 241}) + Bytes({IAC, SB, 99, 'x', IAC, IAC, 'y', IAC, SE}) + "e" +
                                 Bytes({IAC, WILL, OPT_ECHO});

TEST(TelnetScannerTest, CommandsCutAtEveryPositionGiveTheSameResult) {
  const auto whole = ScanInPieces(kMixedStream, {});
  EXPECT_EQ(whole.first, "abc\xff" "de");
  EXPECT_EQ(whole.second, "C253/24;S24:\x01;C241/0;S99:x\xffy;C251/1;");
  for (size_t cut = 0; cut <= kMixedStream.size(); ++cut)
    EXPECT_EQ(ScanInPieces(kMixedStream, {cut}), whole) << "cut at " << cut;
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < kMixedStream.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(ScanInPieces(kMixedStream, everyByte), whole);
}

TEST(TelnetScannerTest, OverlongAndUnendedSubnegotiationsStayBounded) {
  // Longer than the scanner keeps: skipped to its IAC SE, the data after
  // it arrives.
  const std::string longSb = Bytes({IAC, SB, OPT_TERMINAL_TYPE}) + std::string(5000, 'z') + Bytes({IAC, SE}) + "after";
  EXPECT_EQ(ScanInPieces(longSb, {100, 1500, 4000}), std::make_pair(std::string("after"), std::string()));
  // Exactly the limit is still handed out.
  const std::string fullSb = Bytes({IAC, SB, 77}) + std::string(TTelnetScanner::kMaxSubnegotiation, 'q') + Bytes({IAC, SE});
  EXPECT_EQ(ScanInPieces(fullSb, {}).second, "S77:" + std::string(TTelnetScanner::kMaxSubnegotiation, 'q') + ";");
  // A subnegotiation without end swallows what follows, in bounded memory;
  // one that another command interrupts ends there.
  EXPECT_EQ(ScanInPieces(Bytes({IAC, SB, 24}) + std::string(100000, 'w'), {}).first, "");
  EXPECT_EQ(ScanInPieces(Bytes({IAC, SB, 24, 'a', IAC, DO, 1}) + "x", {}),
            std::make_pair(std::string("x"), std::string("C253/1;")));
}

// A Telnet connection to a scripted host with TERM and USER set.
class TelnetHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<TTelnetConnection> ConnectTo(int port, int keepAliveSeconds = 0) {
    auto connection = std::make_unique<TTelnetConnection>(&host, 0);
    connection->SetEndpoint(Loopback(port, keepAliveSeconds));
    connection->Connect();
    connection->StartShell();
    return connection;
  }
  // Reads until `count` data bytes came or the host closed.
  static std::string ReadData(TTelnetConnection& connection, size_t count) {
    std::string data;
    char buffer[4096];
    while (data.size() < count && connection.State() == kConnected) {
      const int n = connection.GetBuffer(buffer, sizeof buffer, false);
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }
  THostConfig host;
};

TEST_F(TelnetHostTest, AnswersTheHostsNegotiation) {
  struct {
    const char* what;
    std::string user;
    std::string fromHost;
    std::string expected;
  } cases[] = {
      {"terminal type", "",
       Bytes({IAC, DO, OPT_TERMINAL_TYPE, IAC, SB, OPT_TERMINAL_TYPE, SEND, IAC, SE}),
       Bytes({IAC, WILL, OPT_TERMINAL_TYPE, IAC, SB, OPT_TERMINAL_TYPE, IS}) + "vt-test" + Bytes({IAC, SE})},
      {"accepted options", "", Bytes({IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY, IAC, DO, OPT_SGA}),
       Bytes({IAC, DO, OPT_SGA, IAC, DO, OPT_BINARY, IAC, WILL, OPT_SGA})},
      {"unknown options", "", Bytes({IAC, DO, 32, IAC, WILL, 5, IAC, DO, 200}),
       Bytes({IAC, WONT, 32, IAC, DONT, 5, IAC, WONT, 200})},
      {"no user name", "", Bytes({IAC, DO, OPT_NEW_ENVIRON}), Bytes({IAC, WONT, OPT_NEW_ENVIRON})},
      {"user name", "a\x01user",
       Bytes({IAC, DO, OPT_NEW_ENVIRON, IAC, SB, OPT_NEW_ENVIRON, SEND, VAR, IAC, SE}),
       Bytes({IAC, WILL, OPT_NEW_ENVIRON, IAC, SB, OPT_NEW_ENVIRON, IS, VAR}) + "USER" +
           Bytes({VALUE, 'a', ENV_ESC, 1}) + "user" + Bytes({IAC, SE})},
      // A request for the state the option is in already is not answered
      // again, so a host that repeats itself does not start a loop.
      {"repeated requests", "", Bytes({IAC, WILL, OPT_SGA, IAC, WILL, OPT_SGA, IAC, DONT, OPT_ECHO}),
       Bytes({IAC, DO, OPT_SGA})},
  };
  for (const auto& c : cases) {
    host.SetOption("TERM", "vt-test");
    host.SetUser(c.user);
    std::string received;
    TLoopbackPeer peer([&](int s) {
      WriteAll(s, c.fromHost + "done");
      received = ReadExactly(s, c.expected.size());
    });
    auto connection = ConnectTo(peer.Port());
    EXPECT_EQ(ReadData(*connection, 4), "done") << c.what;
    peer.Join();
    EXPECT_EQ(received, c.expected) << c.what;
  }
}

TEST_F(TelnetHostTest, EchoFollowsTheHostAndBytes255AreEscapedBothWays) {
  std::string typed;
  TLoopbackPeer peer([&](int s) {
    WriteAll(s, "x" + Bytes({IAC, IAC}) + "y" + Bytes({IAC, WILL, OPT_ECHO}));
    ReadExactly(s, 3);  // DO ECHO
    WriteAll(s, "1");
    typed = ReadExactly(s, 6);
    WriteAll(s, Bytes({IAC, WONT, OPT_ECHO}) + "2");
    ReadExactly(s, 3);  // DONT ECHO
  });
  auto connection = ConnectTo(peer.Port());
  EXPECT_TRUE(connection->localEcho.load());
  EXPECT_EQ(ReadData(*connection, 4), "x\xffy1");
  EXPECT_FALSE(connection->localEcho.load());
  connection->PutBuffer("a\xff" "b", 3, false);
  connection->PutBuffer("\xff\xf1", 2, true);
  EXPECT_EQ(ReadData(*connection, 1), "2");
  EXPECT_TRUE(connection->localEcho.load());
  peer.Join();
  EXPECT_EQ(typed, "a\xff\xff" "b\xff\xf1");
}

TEST_F(TelnetHostTest, WindowSizeGoesAsTwoBytesEachAndFollowsChanges) {
  EXPECT_EQ(TTelnetConnection::NawsMessage(80, 25), Bytes({IAC, SB, OPT_NAWS, 0, 80, 0, 25, IAC, SE}));
  EXPECT_EQ(TTelnetConnection::NawsMessage(300, 255),
            Bytes({IAC, SB, OPT_NAWS, 1, 44, 0, IAC, IAC, IAC, SE}));
  std::string first, second;
  TLoopbackPeer peer([&](int s) {
    WriteAll(s, Bytes({IAC, DO, OPT_NAWS}) + "a");
    first = ReadExactly(s, 3 + 9);
    WriteAll(s, "b");
    second = ReadExactly(s, TTelnetConnection::NawsMessage(511, 255).size());
    WriteAll(s, "c");
  });
  auto connection = std::make_unique<TTelnetConnection>(&host, 0);
  connection->SetEndpoint(Loopback(peer.Port()));
  // The session tells the size before it connects.
  connection->SetTerminalSize(132, 43);
  connection->Connect();
  EXPECT_EQ(ReadData(*connection, 1), "a");
  EXPECT_EQ(ReadData(*connection, 1), "b");
  // A resize after the host asked: it leaves from the reading thread.
  EXPECT_TRUE(connection->SetTerminalSize(511, 255));
  EXPECT_EQ(ReadData(*connection, 1), "c");
  peer.Join();
  EXPECT_EQ(first, Bytes({IAC, WILL, OPT_NAWS}) + TTelnetConnection::NawsMessage(132, 43));
  EXPECT_EQ(second, TTelnetConnection::NawsMessage(511, 255));
}

TEST_F(TelnetHostTest, KeepAliveAsksForBinaryWhileIdle) {
  std::string keepAlive;
  TLoopbackPeer peer([&](int s) {
    keepAlive = ReadExactly(s, 3);
    WriteAll(s, "z");
  });
  auto connection = ConnectTo(peer.Port(), 1);
  EXPECT_EQ(ReadData(*connection, 1), "z");
  peer.Join();
  EXPECT_EQ(keepAlive, Bytes({IAC, DO, OPT_BINARY}));
}

TEST_F(TelnetHostTest, AHostSendingCommandsByteByByteIsFollowed) {
  TLoopbackPeer peer([&](int s) {
    for (char c : kMixedStream + "end") {
      WriteAll(s, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // WILL TERMINAL-TYPE, its IS "t", DO ECHO: read before closing.
    ReadExactly(s, 3 + 7 + 3);
  });
  host.SetOption("TERM", "t");
  auto connection = ConnectTo(peer.Port());
  EXPECT_EQ(ReadData(*connection, 8), "abc\xff" "deend");
  peer.Join();
}

}  // namespace
}  // namespace talvine
