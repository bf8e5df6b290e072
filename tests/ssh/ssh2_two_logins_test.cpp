// Two SSH2 logins at the same time whose servers need different
// compatibility flags. This file is also built with ThreadSanitizer: the
// connections share no state, so it finds nothing to report.
#include <latch>
#include <thread>

#include "../peers/ssh_peers.h"
#include "hostile_server.h"
#include "ssh/ssh_compat.h"
#include "ssh_test_support.h"
#include "two_sessions_support.h"

namespace talvine::test {
namespace {

// The old server's flags (16-byte MAC keys among them) would corrupt the
// other connection's hmac-sha2-256 packets if they leaked into it, and its
// server re-exchanges keys every megabyte while the old one stays logged in.
TEST(Ssh2TwoLogins, EachKeepsItsOwnFlagsWhileTheOtherReExchangesKeys) {
  THostileServer old({"version=SSH-2.0-2.0.13", "key=ecdsa"});
  ASSERT_GT(old.port, 0);
  TSshdPeer sshd({"RekeyLimit=1M", "MACs=hmac-sha2-256"});
  const std::string dir = MakeTempDir("talvine-two-logins");
  constexpr size_t kStream = 8u << 20;
  TYesReader yes;
  std::latch start(2);
  std::latch streamed(1);
  std::unique_ptr<TTestConnection> a, b;
  std::string aError, bError, aOut, bOut;

  std::thread oldSide([&] {
    aError = RaisedText([&] {
      start.arrive_and_wait();
      a = LoginTo(old.port, dir + "/a", &yes);
      (*a)->ExecCommand("echo");
      streamed.wait();
      (*a)->PutBuffer("still here\n", 11, false);
      aOut = ReadToEnd(**a);
    });
  });
  std::thread newSide([&] {
    bError = RaisedText([&] {
      start.arrive_and_wait();
      b = LoginTo(sshd.Port(), dir + "/b", &yes, {{"SSH_CIPHER", "aes128-ctr"}});
      (*b)->ExecCommand("head -c " + std::to_string(kStream) + " /dev/zero");
      bOut = ReadToEnd(**b);
    });
    streamed.count_down();
  });
  oldSide.join();
  newSide.join();

  EXPECT_EQ(aError, "");
  EXPECT_EQ(bError, "");
  EXPECT_EQ(aOut, "still here\n");
  EXPECT_EQ(bOut, std::string(kStream, '\0'));
  RemoveTree(dir);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*b)->ExitStatus(), 0);
  EXPECT_EQ((*a)->Context().compatFlags, CompatFlagsFor("2.0.13"));
  EXPECT_EQ((*b)->Context().compatFlags, 0u);
}

}  // namespace
}  // namespace talvine::test
