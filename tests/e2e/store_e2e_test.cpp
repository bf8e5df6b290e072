// The program in storage mode in a terminal: a key made with the key tool
// lives only inside the encrypted store, and an SSH2 session logs in to the
// stock sshd with it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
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

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything at the terminal: -store-init asks the password twice and
// whether to remove the plain configuration; -store-import takes a key made
// by ssh-keygen into the store; a storage-mode start logs in to the stock
// sshd with that key alone and writes the session's log into the store;
// -store-export gives the log back.
TEST_F(StoreEndToEnd, InitImportLoginAndExportAtTheTerminal) {
  const std::string talvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
  const std::string work = out + "/work";
  talvine::e2e::Run("mkdir -p " + Quote(work) + " && ssh-keygen -q -t ed25519 -N '' -C e2e -f " +
                    Quote(work + "/importkey"));
  peer.Authorize(FileText(work + "/importkey.pub"));
  talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  std::ofstream(home + "/Talvine.ini") << "TERM = xterm\nDEFINE_HOST box {\nADDRESS = ssh2:" << kSshTestUser
                                       << "@127.0.0.1:" << peer.Port()
                                       << "\nSSH_AUTH = ed25519:importkey\nLOG_FILE = full:box.log\n}\n";

  pane.Start("cd " + Quote(work) + " && export TALVINE_HOME=" + Quote(home) + " && exec sh", 120, 40);
  pane.Line(talvine + " -store-init; echo init=$?");
  ASSERT_TRUE(pane.WaitFor("New password of the encrypted store")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("The same password again")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("[y/N]")) << pane.Capture();
  pane.Keys("Enter");
  ASSERT_TRUE(pane.WaitFor("init=0")) << pane.Capture();
  EXPECT_EQ(pane.Capture().find(kStorePassword), std::string::npos) << pane.Capture();
  struct stat info {};
  EXPECT_EQ(stat((home + "/Talvine.ini").c_str(), &info), 0);  // kept: the default is no

  pane.Line(talvine + " -store-import importkey; echo import=$?");
  ASSERT_TRUE(pane.WaitFor("Password of the encrypted store")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("import=0")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("copied into the encrypted store as /keys/importkey"), std::string::npos)
      << pane.Capture();
  const std::string key = FileText(work + "/importkey");
  talvine::e2e::Run("rm " + Quote(work + "/importkey"));

  pane.Line("clear; " + talvine + " -nologo box; echo talvine=$?");
  ASSERT_TRUE(pane.WaitFor("Password of the encrypted store")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  pane.Line("echo logged-in-$((6*7))");
  ASSERT_TRUE(pane.WaitFor("logged-in-42")) << pane.Capture();
  EXPECT_TRUE(peer.WaitForLog(std::string("Accepted publickey for ") + kSshTestUser)) << peer.Log();
  pane.Line("exit");
  ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("talvine=0")) << pane.Capture();
  EXPECT_NE(stat((home + "/logs/box.log").c_str(), &info), 0);
  EXPECT_EQ(FileText(home + "/Talvine.sge").find("logged-in-42"), std::string::npos);

  pane.Line("clear; " + talvine + " -store-export " + Quote(out + "/tree") + "; echo export=$?");
  ASSERT_TRUE(pane.WaitFor("Password of the encrypted store")) << pane.Capture();
  pane.Line(kStorePassword);
  ASSERT_TRUE(pane.WaitFor("export=0")) << pane.Capture();
  EXPECT_NE(FileText(out + "/tree/logs/box.log").find("logged-in-42"), std::string::npos);
  EXPECT_EQ(FileText(out + "/tree/keys/importkey"), key);
}

}  // namespace
