// ZModem in a host session against lrzsz on the host: downloads (the host
// runs sz) and uploads (Alt+Z, the host's rz), through a raw TCP shell host
// and through sshd, files compared byte for byte; and a line that damages
// one byte in every 100 KiB, which the resends must mend.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "peers/line_peers.h"
#include "peers/ssh_peers.h"
#include "zmodem/corrupting_relay.h"
#include "zmodem/zmodem_session_fixture.h"

namespace talvine::test {
namespace {

enum class THost { kRawShell, kSsh2 };

class ZModemLrzsz : public ZModemSessionTest, public ::testing::WithParamInterface<THost> {
 protected:
  void Open() {
    if (GetParam() == THost::kRawShell) {
      shell = std::make_unique<TShellHostPeer>();
      Start("raw:127.0.0.1:" + std::to_string(shell->Port()));
    } else {
      sshd = std::make_unique<TSshdPeer>(std::vector<std::string>{}, TSshdSetup::kStock);
      StartSsh(sshd->Port());
    }
    SyncShell();
  }
  std::unique_ptr<TShellHostPeer> shell;
  std::unique_ptr<TSshdPeer> sshd;
};

TEST_P(ZModemLrzsz, DownloadsArriveWhole) {
  MakeSource("empty", 0);
  MakeSource("notes.txt", 2500);
  MakeSource("big.bin", 10 << 20);
  MakeSource("a", 3000);
  MakeSource("b", 70000);
  MakeSource("c", 1);
  Open();
  struct Case {
    std::string options;
    std::vector<std::string> files;
  };
  for (const Case& c : std::vector<Case>{{"", {"empty"}},
                                         {"", {"notes.txt"}},
                                         {"", {"big.bin"}},
                                         {"-e", {"notes.txt"}},
                                         {"", {"a", "b", "c"}}}) {
    std::string command = "cd " + source + " && sz -q " + c.options;
    for (const std::string& f : c.files) {
      unlink((download + "/" + f).c_str());
      command += " " + f;
    }
    Run(command);
    for (const std::string& f : c.files)
      EXPECT_TRUE(SameFile(source + "/" + f, download + "/" + f)) << c.options << " " << f << "\n" << ScreenText();
    EXPECT_TRUE(Shows("received " + std::filesystem::canonical(download).string() + "/" + c.files.back()))
        << ScreenText();
  }
  EXPECT_EQ(ScreenText().find("failed"), std::string::npos) << ScreenText();
}

TEST_P(ZModemLrzsz, UploadsArriveWhole) {
  Open();
  Run("cd " + upload);
  for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
           {"empty", 0}, {"notes.txt", 2500}, {"big.bin", 10 << 20}}) {
    const std::string path = MakeSource(name, size);
    ChooseUpload(path);
    ASSERT_TRUE(WaitForUpload(name)) << ScreenText();
    EXPECT_TRUE(SameFile(path, upload + "/" + name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ZModemLrzsz, ::testing::Values(THost::kRawShell, THost::kSsh2),
                         [](const auto& info) { return info.param == THost::kRawShell ? "RawShell" : "Ssh2"; });

class ZModemDamagedLine : public ZModemSessionTest {};

TEST_F(ZModemDamagedLine, DownloadIsMendedByResends) {
  TShellHostPeer shell;
  TCorruptingRelay relay(shell.Port(), TCorruptingRelay::kToClient, 100 * 1024);
  MakeSource("damaged.bin", 3 << 20);
  Start("raw:127.0.0.1:" + std::to_string(relay.Port()));
  SyncShell();
  Run("cd " + source + " && sz -q damaged.bin");
  EXPECT_GT(relay.Flipped(), 10u);
  EXPECT_TRUE(SameFile(source + "/damaged.bin", download + "/damaged.bin")) << ScreenText();
}

TEST_F(ZModemDamagedLine, UploadIsMendedByResends) {
  TShellHostPeer shell;
  TCorruptingRelay relay(shell.Port(), TCorruptingRelay::kToTarget, 100 * 1024);
  // lrzsz's rz gives a file up after a number of errors in a row, and
  // every damage costs it a few while it skips what was on its way.
  const std::string path = MakeSource("damaged.bin", 512 << 10);
  Start("raw:127.0.0.1:" + std::to_string(relay.Port()));
  SyncShell();
  Run("cd " + upload);
  ChooseUpload(path);
  ASSERT_TRUE(WaitForUpload("damaged.bin")) << ScreenText();
  EXPECT_GT(relay.Flipped(), 3u);
  EXPECT_TRUE(SameFile(path, upload + "/damaged.bin"));
}

}  // namespace
}  // namespace talvine::test
