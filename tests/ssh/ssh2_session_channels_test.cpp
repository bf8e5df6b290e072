// Further session channels on one running login, against the legacy and
// the stock sshd: commands one after another and several at once, their
// exit statuses, refused requests and channels, and a server that goes
// away under open channels. This file is also built with ThreadSanitizer.
#include <random>
#include <thread>

#include "../peers/ssh_peers.h"
#include "foundation/messages.h"
#include "ssh/ssh2_session_channel.h"
#include "ssh_test_support.h"
#include "two_sessions_support.h"

namespace talvine::test {
namespace {

// Reads in 64 KiB chunks until Read returns zero or less and concatenates everything, so the
// result is all the channel delivered up to its end; an error from Read propagates, and the
// server-gone test expects exactly that.
std::string Output(TSSH2SessionChannel& channel) {
  std::string out;
  std::vector<char> buffer(65536);
  for (int n; (n = channel.Read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
    out.append(buffer.data(), static_cast<size_t>(n));
  return out;
}

// The next search starts one past the previous match, so overlapping matches are counted, e.g.
// "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test builds its own server from the parameter and logs in once through Login; TearDown
// closes that login only if one was made.
class Ssh2SessionChannels : public ::testing::TestWithParam<TSshdSetup> {
 protected:
  void SetUp() override { dir = MakeTempDir("talvine-channels"); }
  void TearDown() override {
    if (login) (*login)->Close();
    RemoveTree(dir);
  }
  // The connection is kept in `login` so TearDown can close it whatever the test does.
  TSSH2Connection& Login(TSshdPeer& peer) {
    login = LoginTo(peer.Port(), dir, &yes);
    return **login;
  }

  std::string dir;
  TYesReader yes;
  std::unique_ptr<TTestConnection> login;
};

TEST_P(Ssh2SessionChannels, CommandsOneAfterAnotherShareOneLogin) {
  TSshdPeer peer({}, GetParam());
  TSSH2Connection& c = Login(peer);
  // Forty channels in turn on one connection; exit statuses cycle through 0 to 6 (i = 9 exits with
  // 2), and Close must return that status, while Output is expected to hold stderr's line after
  // stdout's.
  for (int i = 0; i < 40; ++i) {
    TSSH2SessionChannel channel(c);
    channel.Exec("echo out " + std::to_string(i) + "; echo err >&2; exit " + std::to_string(i % 7));
    EXPECT_EQ(Output(channel), "out " + std::to_string(i) + "\nerr\n");
    EXPECT_EQ(channel.Close(), i % 7);
  }
  // A single password acceptance in the server log shows that no channel authenticated again.
  EXPECT_EQ(Count(peer.Log(), "Accepted password"), 1u) << peer.Log();
}

TEST_P(Ssh2SessionChannels, SeveralAtOnceEachCarryTheirOwnData) {
  // More than each channel's window both ways, so every channel has to
  // wait for the server while the others flow.
  TSshdPeer peer({}, GetParam());
  TSSH2Connection& c = Login(peer);
  constexpr int kChannels = 4;
  std::vector<std::unique_ptr<TSSH2SessionChannel>> channels;
  for (int i = 0; i < kChannels; ++i) {
    channels.push_back(std::make_unique<TSSH2SessionChannel>(c));
    channels.back()->Exec("cat; exit " + std::to_string(10 + i));
  }
  std::vector<std::string> sent(kChannels), received(kChannels), writeErrors(kChannels), readErrors(kChannels);
  std::vector<std::thread> readers, writers;
  for (int i = 0; i < kChannels; ++i) {
    // Seeding with the channel index makes each channel's data different but reproducible; sizes
    // differ by 4097 bytes, e.g. channel 2 sends 3145728 + 8194 = 3153922 bytes.
    std::mt19937 generator(static_cast<unsigned>(i));
    sent[i].resize((3u << 20) + static_cast<size_t>(i) * 4097);
    for (char& ch : sent[i]) ch = static_cast<char>(generator());
    // Writes 100000-byte pieces, waiting before each until the channel's queue is under 1 MiB so
    // queued data stays bounded; the last piece is shorter, and SendEof ends cat's input so the
    // command can exit.
    writers.emplace_back([&, i] {
      writeErrors[i] = RaisedText([&] {
        for (size_t at = 0; at < sent[i].size(); at += 100000) {
          channels[i]->WaitForQueueBelow(1 << 20);
          channels[i]->Write(sent[i].data() + at, static_cast<int>(std::min<size_t>(100000, sent[i].size() - at)));
        }
        channels[i]->SendEof();
      });
    });
    // Reading runs alongside writing because cat echoes as it goes; the echoed data has to drain
    // while input is still being sent.
    readers.emplace_back([&, i] { readErrors[i] = RaisedText([&] { received[i] = Output(*channels[i]); }); });
  }
  for (auto& t : writers) t.join();
  for (auto& t : readers) t.join();
  for (int i = 0; i < kChannels; ++i) {
    EXPECT_EQ(writeErrors[i], "");
    EXPECT_EQ(readErrors[i], "");
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps a mismatch from printing megabytes; only the
    // received size is shown.
    EXPECT_TRUE(received[i] == sent[i]) << "channel " << i << ": " << received[i].size() << " bytes";
    EXPECT_EQ(channels[i]->Close(), 10 + i);
  }
}

TEST_P(Ssh2SessionChannels, RefusedRequestsFailOnlyTheirChannel) {
  TSshdPeer peer({}, GetParam());
  TSSH2Connection& c = Login(peer);
  {
    TSSH2SessionChannel channel(c);
    // The refusal raises an error naming the request type, here "subsystem".
    EXPECT_EQ(RaisedText([&] { channel.StartSubsystem("no-such-subsystem"); }),
              AsRaised(FORMAT_MSG(SSH2_REQUEST_REFUSED, "subsystem")));
  }
  {
    // A channel runs one command only.
    TSSH2SessionChannel channel(c);
    // The sleep keeps the first command running while the second exec arrives, so the refusal hits
    // a busy channel and the first output still comes through.
    channel.Exec("sleep 0.5; echo first");
    EXPECT_EQ(RaisedText([&] { channel.Exec("echo second"); }), AsRaised(FORMAT_MSG(SSH2_REQUEST_REFUSED, "exec")));
    EXPECT_EQ(Output(channel), "first\n");
  }
  // A fresh channel on the same login works after both refusals, so they failed only their own
  // channels.
  TSSH2SessionChannel after(c);
  after.Exec("echo still working");
  EXPECT_EQ(Output(after), "still working\n");
  EXPECT_EQ(after.Close(), 0);
}

TEST_P(Ssh2SessionChannels, ChannelsBeyondTheServersLimitAreRefused) {
  // MaxSessions=2 lets the server accept at most two sessions on this login.
  TSshdPeer peer({"MaxSessions=2"}, GetParam());
  TSSH2Connection& c = Login(peer);
  auto first = std::make_unique<TSSH2SessionChannel>(c);
  TSSH2SessionChannel second(c);
  // The third channel is refused while constructing, so RaisedText catches the error from the
  // constructor.
  const std::string refused = RaisedText([&] { TSSH2SessionChannel third(c); });
  // rfind at position 0 is a prefix test; only the first 30 characters of the message formatted
  // with an empty argument are compared, so the argument actually reported does not matter.
  EXPECT_EQ(refused.rfind(FORMAT_MSG(SSH2_CHANNEL_REFUSED, "").substr(0, 30), 0), 0u) << refused;
  // Closing and destroying the first channel frees a slot, so the fourth is accepted.
  first->Close();
  first.reset();
  TSSH2SessionChannel fourth(c);
  fourth.Exec("echo fourth");
  EXPECT_EQ(Output(fourth), "fourth\n");
}

TEST_P(Ssh2SessionChannels, AServerThatGoesAwayEndsEveryChannelWithAnError) {
  TSshdPeer peer({}, GetParam());
  TSSH2Connection& c = Login(peer);
  TSSH2SessionChannel waiting(c);
  waiting.Exec("sleep 60");
  TSSH2SessionChannel killer(c);
  // The command's parent is the server's process for this login.
  killer.Exec("kill -9 $PPID");
  std::string error;
  // Shutdown is the fallback if Output hangs, so a missing error fails the test instead of
  // blocking it; Output must raise once the server's process dies.
  EXPECT_TRUE(ReturnsInTime([&] { error = RaisedText([&] { Output(waiting); }); }, [&] { c.Shutdown(); }));
  EXPECT_NE(error, "");
  // After the loss, writes on an open channel and new channels both raise as well.
  EXPECT_NE(RaisedText([&] { waiting.Write("x", 1); }), "");
  EXPECT_NE(RaisedText([&] { TSSH2SessionChannel more(c); }), "");
}

// Runs every test against both server setups; the name lambda gives the suffixes Legacy and Stock.
INSTANTIATE_TEST_SUITE_P(Servers, Ssh2SessionChannels, ::testing::Values(TSshdSetup::kLegacy, TSshdSetup::kStock),
                         [](const auto& info) { return info.param == TSshdSetup::kLegacy ? "Legacy" : "Stock"; });

}  // namespace
}  // namespace talvine::test
