// ZModem against hosts that misbehave: names that point outside the
// download directory, a user who cancels in either direction, a sender
// that falls silent. Each ends cleanly with a message and leaves no file
// behind that did not arrive whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "peers/ssh_peers.h"
#include "transport/loopback_peer.h"
#include "transport/tcp_connection.h"
#include "zmodem/zmodem_core.h"
#include "zmodem/zmodem_session_fixture.h"

namespace talvine::test {
namespace {

// The fake host reads our frames from its socket.
class SocketSource : public TZModemByteSource {
 public:
  explicit SocketSource(int s) : s(s) {}
  uint8_t NextByte() override {
    pollfd wait{s, POLLIN, 0};
    uint8_t c;
    if (poll(&wait, 1, 60000) <= 0 || recv(s, &c, 1, 0) != 1) throw zm::TFailure{zm::kClosed};
    seen.push_back(static_cast<char>(c));
    return c;
  }
  int s;
  std::string seen;
};

std::string Hex(uint8_t type, uint32_t position = 0) {
  std::string out;
  ZModemAppendHexHeader(out, TZModemHeader::At(type, position));
  return out;
}

std::string FileOffer(const std::string& name, size_t size) {
  std::string out, info = name + '\0' + std::to_string(size) + '\0';
  ZModemAppendBinaryHeader(out, TZModemHeader::At(zm::ZFILE, 0), true);
  ZModemAppendSubpacket(out, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::ZCRCW, true);
  return out;
}

std::string Data(uint32_t position, const std::string& bytes, uint8_t end) {
  std::string out;
  ZModemAppendBinaryHeader(out, TZModemHeader::At(zm::ZDATA, position), true);
  ZModemAppendSubpacket(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), end, true);
  return out;
}

bool SawCancel(const std::string& seen) { return seen.find(std::string(5, '\x18')) != std::string::npos; }

class ZModemHostile : public ZModemSessionTest {
 protected:
  void Serve(std::function<void(int)> host) {
    peer = std::make_unique<TLoopbackPeer>(std::move(host));
    Start("raw:127.0.0.1:" + std::to_string(peer->Port()));
  }
  bool DownloadEmpty() { return std::filesystem::is_empty(download); }
  // Alt+Z to a receiver that stops answering, then `keys`.
  void CancelUpload(const std::vector<TInputRecord>& keys);
  std::unique_ptr<TLoopbackPeer> peer;
};

TEST_F(ZModemHostile, NamesOutsideTheDownloadDirectoryAreSkipped) {
  const std::string absolute = home + "/absolute-evil";
  std::vector<int> answers;
  std::atomic<bool> answered{false};
  Serve([&](int s) {
    SocketSource from(s);
    TZModemReader reader(from);
    WriteAll(s, "rz\r" + Hex(zm::ZRQINIT));
    answers.push_back(reader.ReadHeader().type);  // ZRINIT at the start...
    answers.push_back(reader.ReadHeader().type);  // ...and for the ZRQINIT
    for (const std::string& name : {std::string("../evil"), absolute, std::string(".."), std::string()}) {
      WriteAll(s, FileOffer(name, 5));
      answers.push_back(reader.ReadHeader().type);
    }
    WriteAll(s, FileOffer("ok.txt", 5));
    answers.push_back(reader.ReadHeader().type);
    WriteAll(s, Data(0, "hello", zm::ZCRCE) + Hex(zm::ZEOF, 5));
    answers.push_back(reader.ReadHeader().type);
    WriteAll(s, Hex(zm::ZFIN));
    answers.push_back(reader.ReadHeader().type);
    WriteAll(s, "OO$ ");
    answered = true;
    ReadExactly(s, 1);  // until the session goes
  });
  const std::string written = std::filesystem::canonical(download).string() + "/ok.txt";
  ASSERT_TRUE(WaitUntil([&] { return Shows("received " + written + ", 5 bytes"); })) << ScreenText();
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  EXPECT_EQ(answers, (std::vector<int>{zm::ZRINIT, zm::ZRINIT, zm::ZSKIP, zm::ZSKIP, zm::ZSKIP, zm::ZSKIP, zm::ZRPOS, zm::ZRINIT,
                                       zm::ZFIN}));
  EXPECT_EQ(Contents(download + "/ok.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(home + "/evil"));
  EXPECT_FALSE(std::filesystem::exists(absolute));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(download), {}), 1);
  EXPECT_NE(ScreenText().find("\"../evil\": the file name is not allowed"), std::string::npos) << ScreenText();
}

TEST_F(ZModemHostile, CtrlXFiveTimesCancelsADownload) {
  std::atomic<bool> cancelled{false};
  Serve([&](int s) {
    SocketSource from(s);
    TZModemReader reader(from);
    WriteAll(s, "rz\r" + Hex(zm::ZRQINIT));
    reader.ReadHeader();
    WriteAll(s, FileOffer("slow.bin", 1 << 20));
    reader.ReadHeader();  // ZRPOS
    WriteAll(s, Data(0, std::string(1024, 'x'), zm::ZCRCG));
    // A slow line: a block now and then, until the receiver cancels.
    for (int i = 0; i < 2000 && !SawCancel(from.seen); ++i) {
      std::string block;
      ZModemAppendSubpacket(block, reinterpret_cast<const uint8_t*>(std::string(1024, 'y').data()), 1024, zm::ZCRCG,
                            true);
      WriteAll(s, block);
      pollfd wait{s, POLLIN, 0};
      if (poll(&wait, 1, 20) > 0) {
        try {
          from.NextByte();
        } catch (const zm::TFailure&) {
          break;
        }
      }
    }
    cancelled = SawCancel(from.seen);
    ReadExactly(s, 1);
  });
  ASSERT_TRUE(WaitForText("receiving slow.bin")) << ScreenText();
  for (int i = 0; i < 5; ++i) {
    TInputRecord ctrl_x = Key('X', 0x18, LEFT_CTRL_PRESSED);
    session->HandleInput(ctrl_x);
  }
  ASSERT_TRUE(WaitForText("transfer failed: cancelled.")) << ScreenText();
  EXPECT_TRUE(WaitUntil([&] { return cancelled.load(); }));
  // The partial file is gone, and no name was taken.
  EXPECT_TRUE(DownloadEmpty());
}

void ZModemHostile::CancelUpload(const std::vector<TInputRecord>& keys) {
  const std::string path = MakeSource("up.bin", 4 << 20);
  std::atomic<bool> cancelled{false};
  Serve([&](int s) {
    SocketSource from(s);
    TZModemReader reader(from);
    WriteAll(s, "$ ");
    std::string command;
    while (command.find("rz\n") == std::string::npos) command.push_back(static_cast<char>(from.NextByte()));
    std::string zrinit;
    ZModemAppendHexHeader(zrinit, TZModemHeader::Flags(zm::ZRINIT, zm::CANFDX | zm::CANOVIO | zm::CANFC32));
    WriteAll(s, zrinit);
    while (reader.ReadHeader().type != zm::ZFILE) WriteAll(s, zrinit);
    std::vector<uint8_t> info;
    reader.ReadSubpacket(true, info);
    WriteAll(s, Hex(zm::ZRPOS, 0));
    // A slow receiver that never answers the ZCRCQ: the sender's window
    // fills and it waits, still listening to the user.
    try {
      while (!SawCancel(from.seen)) from.NextByte();
    } catch (const zm::TFailure&) {
    }
    cancelled = SawCancel(from.seen);
    ReadExactly(s, 1);
  });
  ASSERT_TRUE(WaitForText("$")) << ScreenText();
  ChooseUpload(path);
  ASSERT_TRUE(WaitForText("sending up.bin")) << ScreenText();
  for (TInputRecord key : keys) session->HandleInput(key);
  ASSERT_TRUE(WaitForText("transfer failed: cancelled.")) << ScreenText();
  EXPECT_TRUE(WaitUntil([&] { return cancelled.load(); }));
}

TEST_F(ZModemHostile, EscCancelsAnUpload) { CancelUpload({Key(VK_ESCAPE, 0x1B)}); }

TEST_F(ZModemHostile, CtrlXFiveTimesCancelsAnUpload) {
  CancelUpload(std::vector<TInputRecord>(5, Key('X', 0x18, LEFT_CTRL_PRESSED)));
}

// A sender that starts and then says nothing: the receive ends with a
// message after the silence limit (short here), never waits for ever.
TEST(ZModemSilence, SilentSenderEndsTheReceive) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  TTCPConnection connection(nullptr, 0, pair[0]);
  const std::string start = "rz\r" + Hex(zm::ZRQINIT);
  CZModemCore core(connection, reinterpret_cast<const uint8_t*>(start.data()), start.size());
  core.SetSilenceLimit(1000);
  const std::string dir = MakeTempDir("talvine-zmodem-silent");
  EXPECT_FALSE(core.ReceiveFiles(dir));
  EXPECT_EQ(core.LastError(), zm::kSilence);
  EXPECT_NE(core.ErrorText().find("nothing arrived for 1 seconds"), std::string::npos) << core.ErrorText();
  // The host was told to stop.
  char seen[256];
  const ssize_t n = recv(pair[1], seen, sizeof seen, MSG_DONTWAIT);
  EXPECT_TRUE(n > 0 && SawCancel(std::string(seen, static_cast<size_t>(n)))) << n;
  close(pair[1]);
  RemoveTree(dir);
}

}  // namespace
}  // namespace talvine::test
