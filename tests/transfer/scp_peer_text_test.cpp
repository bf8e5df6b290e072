// File names that are terminal commands (clipboard, title, screen clear):
// the copy command shows them with "?" for each control character in its
// progress lines, in "-ls" output and in its errors, over scp (the stock
// sshd's own ls and scp) and over SFTP (paramiko's SFTP server), and still
// copies such files under their real names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

struct TName {
  std::string real;
  std::string shown;
};

const std::vector<TName> kNames = {
    {"clip\x1b]52;c;ZXZpbA==\x07", "clip?]52;c;ZXZpbA==?"},
    {"title\x1b]0;owned\x1b\\", "title?]0;owned?\\"},
    {"csi\xc2\x9b" "2J", "csi?2J"},  // CSI as UTF-8
    {"over\rwrite\t", "over?write?"},
};

void ExpectNoControls(const talvine::testing::TProgramResult& result, const char* what) {
  for (const char* control : {"\x1b", "\x07", "\xc2\x9b", "\rwrite"})
    EXPECT_EQ(result.output.find(control), std::string::npos) << what << "\n" << result.output;
}

enum class TServer { kSshd, kParamikoSftp };

class ScpPeerText : public ::testing::TestWithParam<TServer> {
 protected:
  ScpPeerText() {
    if (GetParam() == TServer::kSshd) {
      sshd = std::make_unique<TSshdPeer>(std::vector<std::string>{}, TSshdSetup::kStock);
      scp = std::make_unique<TScpFixture>(*sshd);
    } else {
      paramiko = std::make_unique<TParamikoSftpPeer>();
      scp = std::make_unique<TScpFixture>(paramiko->Port(), paramiko->HostKey());
    }
    for (const TName& name : kNames) WriteFile(scp->remote + "/" + name.real, "data");
    GiveToTestUser(scp->remote);
  }

  std::unique_ptr<TSshdPeer> sshd;
  std::unique_ptr<TParamikoSftpPeer> paramiko;
  std::unique_ptr<TScpFixture> scp;
};

TEST_P(ScpPeerText, ControlCharactersInNamesAreShownEscaped) {
  mkdir((scp->local + "/in").c_str(), 0755);
  auto down = scp->Scp({scp->Remote(scp->remote + "/*"), "in"});
  EXPECT_EQ(down.exit_code, 0) << down.output;
  ExpectNoControls(down, "progress lines");
  for (const TName& name : kNames) {
    EXPECT_NE(down.output.find(name.shown), std::string::npos) << name.shown << "\n" << down.output;
    EXPECT_EQ(ReadFile(scp->local + "/in/" + name.real), "data") << name.shown;
  }

  auto list = scp->Scp({"-ls", scp->Remote(scp->remote + "/")});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  ExpectNoControls(list, "-ls");
  for (const TName& name : kNames)
    EXPECT_NE(("\n" + list.output).find("\n" + name.shown + "\n"), std::string::npos) << name.shown << "\n" << list.output;

  // A directory where the file should go: the error quotes the name.
  const TName& clip = kNames[0];
  mkdir((scp->local + "/blocked").c_str(), 0755);
  mkdir((scp->local + "/blocked/" + clip.real).c_str(), 0755);
  auto failed = scp->Scp({scp->Remote(scp->remote + "/" + clip.real), "blocked"});
  EXPECT_EQ(failed.exit_code, 1) << failed.output;
  ExpectNoControls(failed, "error");
  EXPECT_NE(OneLine(failed.output).find(scp->local + "/blocked/" + clip.shown),
            std::string::npos)
      << failed.output;
}

INSTANTIATE_TEST_SUITE_P(Servers, ScpPeerText, ::testing::Values(TServer::kSshd, TServer::kParamikoSftp),
                         [](const auto& info) { return info.param == TServer::kSshd ? "Sshd" : "ParamikoSftp"; });

}  // namespace
