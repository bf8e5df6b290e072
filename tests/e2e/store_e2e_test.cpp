// The program in storage mode in a terminal: a key made with the key tool
// lives only inside the encrypted store, and an SSH2 session logs in to the
// stock sshd with it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

constexpr char kStorePassword[] = "store-pw-1";

class StoreEndToEnd : public ::testing::Test {
 protected:
  StoreEndToEnd() : pane("talvine-store-e2e") {
    home = MakeTempDir("talvine-store-e2e-home");
    out = MakeTempDir("talvine-store-e2e-out");
  }
  ~StoreEndToEnd() override {
    RemoveTree(home);
    RemoveTree(out);
  }
  // The program run from a shell without a terminal, the store's password
  // (and anything else) fed on its input.
  int Talvine(const std::string& args, const std::string& input) {
    const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    return RunCommand("printf '%s' " + Quote(input) + " | TALVINE_HOME=" + Quote(home) + " " + talvine + " " + args +
                      " >/dev/null 2>&1");
  }

  TSshdPeer peer{{}, TSshdSetup::kStock};
  TTmuxPane pane;
  std::string home, out;
};

TEST_F(StoreEndToEnd, Ssh2LoginWithAKeyMadeInsideTheStore) {
  const std::string pw = std::string(kStorePassword) + "\n";
  // The configuration copied into the store names the key.
  std::ofstream(home + "/Talvine.ini") << "TERM = xterm\nSSH_AUTH = ed25519:storekey\n";
  talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  ASSERT_EQ(Talvine("-store-init", pw + pw), 0);
  ASSERT_EQ(Talvine("-keygen -q -t ed25519 -f storekey -N '' -C e2e -u me", pw), 0);
  EXPECT_EQ(talvine::e2e::Run("find " + Quote(home) + " -name 'storekey*'"), "");
  // Only -store-export gives the public key out, to let it in.
  ASSERT_EQ(Talvine("-store-export " + Quote(out + "/tree"), pw), 0);
  std::ifstream pub(out + "/tree/keys/storekey.pub");
  std::string line;
  ASSERT_TRUE(std::getline(pub, line));
  peer.Authorize(line);

  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  pane.Start("cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + talvine + " -nologo; sleep 600", 100,
             30);
  ASSERT_TRUE(pane.WaitFor("Password of the encrypted store")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  const std::string address = "ssh2:" + std::string(kSshTestUser) + "@127.0.0.1:" + std::to_string(peer.Port());
  ASSERT_TRUE(talvine::e2e::OpenTrustingHost(pane, address)) << pane.Capture();
  pane.Line("echo logged-in-$((6*7))");
  EXPECT_TRUE(pane.WaitFor("logged-in-42")) << pane.Capture();
  EXPECT_TRUE(peer.WaitForLog(std::string("Accepted publickey for ") + kSshTestUser)) << peer.Log();
  EXPECT_EQ(pane.Capture().find("pass-phrase"), std::string::npos) << pane.Capture();
}

}  // namespace
