// "talvine -scp" over SFTP, against paramiko's SFTP server (chosen by
// itself: the server is not OpenSSH) and OpenSSH's sftp-server through
// the stock sshd (asked for with "-sftp"): files whose ends fall on and
// beside the read size, masks, and trees both ways compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

enum class TSftpServer { kParamiko, kOpenSsh };

class SftpCommand : public ::testing::TestWithParam<TSftpServer> {
 protected:
  SftpCommand() {
    if (GetParam() == TSftpServer::kParamiko) {
      paramiko = std::make_unique<TParamikoSftpPeer>();
      scp = std::make_unique<TScpFixture>(paramiko->Port(), paramiko->HostKey());
    } else {
      sshd = std::make_unique<TSshdPeer>(std::vector<std::string>{}, TSshdSetup::kStock);
      scp = std::make_unique<TScpFixture>(*sshd);
    }
  }

  // OpenSSH servers are reached by scp unless SFTP is asked for.
  talvine::testing::TProgramResult Copy(std::vector<std::string> args, const std::string& cwd = "") {
    if (GetParam() == TSftpServer::kOpenSsh) args.insert(args.begin(), "-sftp");
    return scp->Scp(args, cwd);
  }

  std::unique_ptr<TParamikoSftpPeer> paramiko;
  std::unique_ptr<TSshdPeer> sshd;
  std::unique_ptr<TScpFixture> scp;
};

TEST_P(SftpCommand, SingleFilesDownAndUpAreCopiedWhole) {
  // Ends before, on and after the 32 KiB blocks (paramiko) and OpenSSH's
  // larger ones (its limits: 255 KiB), and a file that needs many
  // requests in flight at once.
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty", 0},          {"one", 1},
      {"just under", 32767}, {"one block", 32768},
      {"two blocks", 65536}, {"odd", 3 * 32768 + 5},
      {"two large blocks", 2 * 261120}, {"large.bin", 5 * 1024 * 1024 + 7}};
  for (size_t i = 0; i < files.size(); ++i) WriteFile(scp->remote + "/" + files[i].first, Pattern(files[i].second, i));
  GiveToTestUser(scp->remote);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    auto down = Copy({scp->Remote(scp->remote + "/" + name), "."});
    ASSERT_EQ(down.exit_code, 0) << down.output;
    EXPECT_EQ(ReadFile(scp->local + "/" + name), Pattern(files[i].second, i)) << name;
    EXPECT_NE(down.output.find("Files copied: 1"), std::string::npos) << down.output;
  }
  mkdir((scp->remote + "/up").c_str(), 0755);
  GiveToTestUser(scp->remote);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    auto up = Copy({name, scp->Remote(scp->remote + "/up")});
    ASSERT_EQ(up.exit_code, 0) << up.output;
    EXPECT_EQ(ReadFile(scp->remote + "/up/" + name), Pattern(files[i].second, i)) << name;
  }
}

TEST_P(SftpCommand, TreesGoUpAndComeBackTheSame) {
  const std::string tree = scp->local + "/tree";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/sub dir").c_str(), 0755);
  mkdir((tree + "/sub dir/deeper").c_str(), 0755);
  mkdir((tree + "/empty").c_str(), 0755);
  WriteFile(tree + "/top.txt", Pattern(100, 1));
  WriteFile(tree + "/sub dir/block", Pattern(32768, 2));
  WriteFile(tree + "/sub dir/deeper/it's $HOME", Pattern(70000, 3));
  GiveToTestUser(scp->remote);

  // A new name: the tree is copied as that name.
  auto up = Copy({"-r", "tree", scp->Remote(scp->remote + "/up")});
  ASSERT_EQ(up.exit_code, 0) << up.output;
  EXPECT_EQ(ReadTree(scp->remote + "/up"), ReadTree(tree));

  // The server's listings hold "." and ".." (OpenSSH's do): they are not
  // entered, or the copy would never end.
  mkdir((scp->local + "/back").c_str(), 0755);
  auto down = Copy({"-r", scp->Remote(scp->remote + "/up"), "back"});
  ASSERT_EQ(down.exit_code, 0) << down.output;
  EXPECT_EQ(ReadTree(scp->local + "/back/up"), ReadTree(tree));
  EXPECT_NE(down.output.find("Files copied: 3"), std::string::npos) << down.output;
}

TEST_P(SftpCommand, MasksChooseFilesBothWays) {
  for (const char* name : {"a.log", "b.log", "c.txt"}) WriteFile(scp->remote + "/" + name, name);
  mkdir((scp->remote + "/d.log").c_str(), 0755);
  WriteFile(scp->remote + "/d.log/inner", "inner");
  GiveToTestUser(scp->remote);

  auto list = Copy({"-ls", scp->Remote(scp->remote + "/*.log")});
  EXPECT_NE(list.output.find("a.log\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("d.log\n"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("c.txt"), std::string::npos) << list.output;

  // Without "-r" a matching directory is left out, as scp leaves it.
  auto flat = Copy({scp->Remote(scp->remote + "/*.log"), "."});
  EXPECT_EQ(flat.exit_code, 1) << flat.output;
  EXPECT_NE(flat.output.find("d.log: not a regular file"), std::string::npos) << flat.output;
  EXPECT_EQ(ReadTree(scp->local), (std::map<std::string, std::string>{{"/a.log", "a.log"}, {"/b.log", "b.log"}}));

  const std::string out = scp->local + "/out";
  mkdir(out.c_str(), 0755);
  for (const char* name : {"x.txt", "y.txt", "z.bin"}) WriteFile(out + "/" + name, name);
  mkdir((scp->remote + "/in").c_str(), 0755);
  GiveToTestUser(scp->remote);
  auto up = Copy({"out/*.txt", scp->Remote(scp->remote + "/in")});
  ASSERT_EQ(up.exit_code, 0) << up.output;
  EXPECT_EQ(ReadTree(scp->remote + "/in"),
            (std::map<std::string, std::string>{{"/x.txt", "x.txt"}, {"/y.txt", "y.txt"}}));
}

TEST_P(SftpCommand, TheLogNamesSftpAsTheMethod) {
  WriteFile(scp->remote + "/logged.txt", "logged");
  GiveToTestUser(scp->remote);
  const std::string log = scp->home + "/copy.log";
  const std::string config = scp->home + "/section.ini";
  std::ofstream(config) << "DEFINE_HOST loghost {\nADDRESS = ssh2:" << kSshTestUser << "@127.0.0.1:" << scp->port
                        << "\nSSH_AUTH = pwd:" << kSshTestPassword << "\nLOG_FILE = full:" << log << "\n}\n";
  auto result =
      Copy({"-cfg=" + config, std::string(kSshTestUser) + "@loghost:" + scp->remote + "/logged.txt", "."});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadFile(scp->local + "/logged.txt"), "logged");
  const std::string text = ReadFile(log);
  for (const char* line : {"# Protocol: ssh2 [sftp]  User: talvinetest\n", "logged.txt ", "Files copied: 1"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpCommand, ::testing::Values(TSftpServer::kParamiko, TSftpServer::kOpenSsh),
                         [](const auto& info) { return info.param == TSftpServer::kParamiko ? "Paramiko" : "OpenSsh"; });

// paramiko exchanges keys again after a number of bytes (512 MiB by
// default) and sends EXT_INFO after every exchange: a long copy goes on
// through all of them, both ways.
TEST(SftpCommandRekey, SixtyFourMiBPassSeveralKeyExchangesIntact) {
  TParamikoSftpPeer peer("", 16L * 1024 * 1024);
  TScpFixture scp(peer.Port(), peer.HostKey());
  const std::string data = Pattern(64L * 1024 * 1024 + 3, 7);
  WriteFile(scp.remote + "/big", data);
  mkdir((scp.remote + "/up").c_str(), 0755);
  GiveToTestUser(scp.remote);
  auto down = scp.Scp({scp.Remote(scp.remote + "/big"), "."});
  ASSERT_EQ(down.exit_code, 0) << down.output << peer.Log();
  EXPECT_TRUE(ReadFile(scp.local + "/big") == data);
  auto up = scp.Scp({"big", scp.Remote(scp.remote + "/up")});
  ASSERT_EQ(up.exit_code, 0) << up.output << peer.Log();
  EXPECT_TRUE(ReadFile(scp.remote + "/up/big") == data);
  // The first exchange and at least three more for each copy.
  EXPECT_NE(peer.Log().find("keys in force 4"), std::string::npos) << peer.Log();
}

// A server that runs something else in place of the subsystem: a clear
// error, no hang, no file.
TEST(SftpCommandRefused, AServerWithoutSftpSaysSo) {
  TSshdPeer peer({"ForceCommand=/bin/true"}, TSshdSetup::kStock);
  TScpFixture scp(peer);
  WriteFile(scp.remote + "/f", "f");
  GiveToTestUser(scp.remote);
  auto result = scp.Scp({"-sftp", scp.Remote(scp.remote + "/f"), "."});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("SFTP session ended"), std::string::npos) << result.output;
  EXPECT_EQ(access((scp.local + "/f").c_str(), F_OK), -1);
}

}  // namespace
