// How the copy command reaches a host: a host without a section by the
// version its server announces (SSH2 for "2.0" and "1.99", SSH1 for
// "1.x"), -1 and -2 forcing one, and a forced version the server does not
// speak named with the option that fits; the remote side as a section name
// with or without a user, on either side of the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "peers/ssh1_peer.h"
#include "scp_fixture.h"

namespace {

using namespace talvine::test;

// Builds the same command line as TScpFixture::Scp but without -2, so the protocol version comes
// from the server's announcement unless the options force one. The options come before the paths.
talvine::testing::TProgramResult Copy(const TScpFixture& scp, const std::vector<std::string>& options,
                                      const std::vector<std::string>& paths) {
  std::vector<std::string> all = {"-scp", "-P", std::to_string(scp.port), "-pw", kSshTestPassword};
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), paths.begin(), paths.end());
  return talvine::testing::RunTalvine(all, scp.home, "", scp.local);
}

TEST(ScpProtocol, TheServersVersionLineChoosesAndAForcedVersionItLacksIsNamed) {
  TSshdPeer sshd({}, TSshdSetup::kStock);
  TScpFixture ssh2(sshd);
  WriteFile(ssh2.remote + "/two.txt", "over SSH2");
  GiveToTestUser(ssh2.remote);
  TSsh1Peer ssh1Peer(TSsh1PeerOptions{});
  // The SSH1 peer's key goes into known_hosts, not known_hosts2, through the line the peer itself
  // formats for its port.
  TScpFixture ssh1(ssh1Peer.Port(), "");
  std::ofstream(ssh1.home + "/known_hosts") << ssh1Peer.KnownHostsLine("[127.0.0.1]:" + std::to_string(ssh1Peer.Port()))
                                            << "\n";
  WriteFile(ssh1.remote + "/one.txt", "over SSH1");
  GiveToTestUser(ssh1.remote);

  // Neither copy passes -1 or -2, so each one succeeds only if the program picks the version its
  // server announces.
  auto two = Copy(ssh2, {}, {ssh2.Remote(ssh2.remote + "/two.txt"), "."});
  EXPECT_EQ(two.exit_code, 0) << two.output;
  EXPECT_EQ(ReadFile(ssh2.local + "/two.txt"), "over SSH2");
  auto one = Copy(ssh1, {}, {ssh1.Remote(ssh1.remote + "/one.txt"), "."});
  EXPECT_EQ(one.exit_code, 0) << one.output;
  EXPECT_EQ(ReadFile(ssh1.local + "/one.txt"), "over SSH1");

  // Each case forces the version its server lacks. The path /x is never written, and the test
  // checks only the error that names the fitting option.
  struct Case {
    TScpFixture* scp;
    const char* option;
    const char* text;
  } cases[] = {
      {&ssh2, "-1", "The server speaks SSH protocol version 2 only: copy with -2 (or without -1)."},
      {&ssh1, "-2", "The server speaks SSH protocol version 1 only: copy with -1 (or without -2)."},
  };
  for (const Case& c : cases) {
    auto forced = Copy(*c.scp, {c.option}, {c.scp->Remote(c.scp->remote + "/x"), "."});
    EXPECT_EQ(forced.exit_code, 1) << forced.output;
    EXPECT_NE(OneLine(forced.output).find(c.text), std::string::npos) << forced.output;
  }
}

TEST(ScpProtocol, ASectionNameWithOrWithoutAUserNamesTheHostOnEitherSide) {
  TSshdPeer peer;
  TScpFixture scp(peer);
  WriteFile(scp.remote + "/there.txt", "there");
  WriteFile(scp.local + "/here.txt", "here");
  GiveToTestUser(scp.remote);
  const std::string config = scp.home + "/section.ini";
  // The section "box" holds the user, address, port and password, so none of them has to appear on
  // the command line.
  std::ofstream(config) << "DEFINE_HOST box {\nADDRESS = ssh2:" << kSshTestUser << "@127.0.0.1:" << peer.Port()
                        << "\nSSH_AUTH = pwd:" << kSshTestPassword << "\n}\n";
  const std::string cfg = "-cfg=" + config;
  struct Case {
    std::vector<std::string> paths;
    std::string copied;
    const char* contents;
  } cases[] = {
      {{"box:" + scp.remote + "/there.txt", "."}, scp.local + "/there.txt", "there"},
      {{std::string(kSshTestUser) + "@box:" + scp.remote + "/there.txt", "again.txt"}, scp.local + "/again.txt",
       "there"},
      {{"here.txt", "box:" + scp.remote}, scp.remote + "/here.txt", "here"},
      {{"here.txt", std::string(kSshTestUser) + "@box:" + scp.remote + "/named.txt"}, scp.remote + "/named.txt",
       "here"},
  };
  for (const Case& c : cases) {
    // There is no -P or -pw here: the port, user and password all come from the section read
    // through -cfg. The cases cover downloads and uploads, with and without a user before "box:",
    // and targets that are a directory or a new file name.
    std::vector<std::string> args = {"-scp", cfg};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    auto result = talvine::testing::RunTalvine(args, scp.home, "", scp.local);
    // Both paths are printed because a failing case is known only by its pair of paths.
    EXPECT_EQ(result.exit_code, 0) << c.paths[0] << " " << c.paths[1] << "\n" << result.output;
    EXPECT_EQ(ReadFile(c.copied), c.contents) << c.paths[0] << " " << c.paths[1];
  }
}

}  // namespace
