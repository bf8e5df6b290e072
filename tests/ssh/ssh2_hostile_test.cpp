// Servers that misbehave on purpose while a second session to a real sshd
// is open: the misbehaving connection holds up nothing but itself, its
// memory stays bounded, and it can always be closed. Also a flood into a
// session whose consumer does not read.
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../peers/ssh_peers.h"
#include "hostile_server.h"
#include "ssh_test_support.h"
#include "transport/loopback_peer.h"
#include "two_sessions_support.h"

namespace talvine::test {
namespace {

// Bounded means this much at most above what the process held before.
constexpr size_t kMemoryBound = 64u << 20;

// The largest resident size seen over `duration`.
size_t PeakResidentOver(std::chrono::milliseconds duration) {
  size_t peak = ResidentBytes();
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peak = std::max(peak, ResidentBytes());
  }
  return peak;
}

// A local "X server" that accepts a connection and never reads it; it
// notes how much waits unread until the test is over.
class TDeafXServer {
 public:
  TDeafXServer()
      : peer([this](int s) {
          while (!over.load()) {
            int n = 0;
            ioctl(s, FIONREAD, &n);
            unread = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~TDeafXServer() { over = true; }
  int Port() const { return peer.Port(); }
  std::atomic<int> unread{0};

 private:
  std::atomic<bool> over{false};
  TLoopbackPeer peer;
};

class Ssh2Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd = new TSshdPeer(); }
  static void TearDownTestSuite() {
    delete sshd;
    sshd = nullptr;
  }
  void SetUp() override { dir = MakeTempDir("talvine-hostile"); }
  void TearDown() override {
    for (auto* c : {&hostile, &other})
      if (*c) (**c)->Close();
    RemoveTree(dir);
  }

  // The second session: a shell on the real sshd that answers.
  TSSH2Connection& OpenOtherShell() {
    other = LoginTo(sshd->Port(), dir + "/other", &yes);
    (*other)->StartShell();
    EXPECT_TRUE(OtherAnswers());
    return **other;
  }
  bool OtherAnswers() { return ShellAnswers(**other, "echo alive-$((20+22))", "alive-42"); }
  TSSH2Connection& OpenHostile(const THostileServer& server,
                               const std::vector<std::pair<std::string, std::string>>& options = {}) {
    hostile = LoginTo(server.port, dir + "/hostile", &yes, options);
    return **hostile;
  }
  bool ClosesInTime(TSSH2Connection& c) {
    return ReturnsInTime([&] { c.Close(); }, [&] { c.Shutdown(); });
  }

  static TSshdPeer* sshd;
  std::string dir;
  TYesReader yes;
  std::unique_ptr<TTestConnection> hostile, other;
};

TSshdPeer* Ssh2Hostile::sshd = nullptr;

TEST_F(Ssh2Hostile, ServerThatNeverRaisesTheWindow) {
  THostileServer server({"window=32768"});
  ASSERT_GT(server.port, 0);
  OpenOtherShell();
  TSSH2Connection& c = OpenHostile(server);
  c.ExecCommand("no-window");
  // 50,000 bytes of function keys: more than the window the server gave.
  EXPECT_TRUE(ReturnsInTime([&] {
    for (int i = 0; i < 10000; ++i) c.PutBuffer("\x1b[15~", 5, false);
  }, [&] { c.Shutdown(); }));
  EXPECT_TRUE(OtherAnswers());
  EXPECT_TRUE(ClosesInTime(c));
  EXPECT_TRUE(OtherAnswers());
}

TEST_F(Ssh2Hostile, ServerFloodingRequestsWhileItStopsReading) {
  THostileServer server;
  ASSERT_GT(server.port, 0);
  OpenOtherShell();
  TSSH2Connection& c = OpenHostile(server);
  const size_t before = ResidentBytes();
  c.ExecCommand("request-flood");
  // Replies pile up until both sides' socket buffers are full.
  const size_t peak = PeakResidentOver(std::chrono::seconds(3));
  EXPECT_LT(peak, before + kMemoryBound);
  EXPECT_TRUE(OtherAnswers());
  EXPECT_TRUE(ReturnsInTime([&] { c.PutBuffer("typed\n", 6, false); }, [&] { c.Shutdown(); }));
  EXPECT_TRUE(ClosesInTime(c));
  EXPECT_TRUE(OtherAnswers());
}

TEST_F(Ssh2Hostile, ServerFloodingAnX11ChannelTheLocalXServerDoesNotRead) {
  THostileServer server;
  ASSERT_GT(server.port, 0);
  TDeafXServer x;
  OpenOtherShell();
  TSSH2Connection& c = OpenHostile(server, {{"X11_ADDRESS", "127.0.0.1:" + std::to_string(x.Port())}});
  const size_t before = ResidentBytes();
  c.StartShell();
  EXPECT_TRUE(WaitFor([&] { return x.unread.load() > 0; })) << "the flood did not reach the local X server";
  const size_t peak = PeakResidentOver(std::chrono::seconds(3));
  EXPECT_LT(peak, before + kMemoryBound);
  EXPECT_TRUE(OtherAnswers());
  EXPECT_TRUE(ClosesInTime(c));
  EXPECT_TRUE(OtherAnswers());
}

// The window is given back only as the consumer reads: while it does not,
// the server waits, and afterwards every byte arrives.
TEST_F(Ssh2Hostile, GigabyteIntoASessionThatDoesNotReadStaysBounded) {
  constexpr int64_t kTotal = int64_t{1} << 30;
  auto session = LoginTo(sshd->Port(), dir + "/flood", &yes, {{"SSH_CIPHER", "aes128-ctr"}});
  TSSH2Connection& c = **session;
  const size_t before = ResidentBytes();
  c.ExecCommand("head -c " + std::to_string(kTotal) + " /dev/zero");
  size_t peak = PeakResidentOver(std::chrono::seconds(2));
  EXPECT_LE(c.BufferedSessionBytes(), static_cast<size_t>(TSSH2Connection::kLocalWindow));
  int64_t total = 0;
  bool allZero = true;
  std::vector<char> buffer(1 << 20);
  for (int64_t reads = 0; c.State() == kConnected; ++reads) {
    const int n = c.GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
    if (n <= 0) continue;
    allZero = allZero && std::all_of(buffer.begin(), buffer.begin() + n, [](char ch) { return ch == 0; });
    total += n;
    if (reads % 256 == 0) peak = std::max(peak, ResidentBytes());
  }
  EXPECT_EQ(total, kTotal);
  EXPECT_TRUE(allZero);
  EXPECT_EQ(c.ExitStatus(), 0);
  EXPECT_LT(peak, before + kMemoryBound);
  c.Close();
}

}  // namespace
}  // namespace talvine::test
