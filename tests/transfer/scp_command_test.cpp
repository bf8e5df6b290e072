// "talvine -scp" as a user runs it, against the legacy-configured and the
// stock sshd: single files and trees both ways compared byte for byte,
// names that a careless shell command would run, and the failures a user
// must see as failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>

#include "peers/line_peers.h"
#include "scp_fixture.h"

namespace {

using namespace talvine::test;

// Parameterised over the sshd setup, so each test runs against kLegacy and kStock; these are named
// Legacy and Stock at the instantiation below.
class ScpCommand : public ::testing::TestWithParam<TSshdSetup> {
 protected:
  // peer is declared before scp and so is built first; scp receives the peer already running with
  // no extra options and this run's setup.
  ScpCommand() : peer({}, GetParam()), scp(peer) {}
  TSshdPeer peer;
  TScpFixture scp;
};

TEST_P(ScpCommand, SingleFilesDownAndUpAreCopiedWhole) {
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty", 0}, {"block", 4096}, {"block+1", 4097}, {"large.bin", 3 * 1024 * 1024 + 7}};
  // Each file's bytes come from Pattern with the file's own index, and the same call rebuilds the
  // expected bytes for comparison.
  for (size_t i = 0; i < files.size(); ++i) WriteFile(scp.remote + "/" + files[i].first, Pattern(files[i].second, i));
  GiveToTestUser(scp.remote);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    auto down = scp.Scp({scp.Remote(scp.remote + "/" + name), "."});
    ASSERT_EQ(down.exit_code, 0) << down.output;
    EXPECT_EQ(ReadFile(scp.local + "/" + name), Pattern(files[i].second, i)) << name;
    EXPECT_NE(down.output.find("Files copied: 1"), std::string::npos) << down.output;
    // Sizes under 1 kB in bytes; the time to the hundredth of a second.
    const std::string size = files[i].second < 1024 ? "Bytes copied: " + std::to_string(files[i].second)
                                                    : "Kilobytes copied: " + std::to_string(files[i].second / 1024);
    EXPECT_NE(down.output.find(size + "\r\n"), std::string::npos) << down.output;
    // Exactly two digits after the point, followed by CR LF.
    EXPECT_TRUE(std::regex_search(down.output, std::regex("Seconds taken: [0-9]+\\.[0-9][0-9]\r\n"))) << down.output;
  }
  mkdir((scp.remote + "/up").c_str(), 0755);
  GiveToTestUser(scp.remote);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    // The upload sources are the files just downloaded into the local directory, sent by their
    // bare names.
    auto up = scp.Scp({name, scp.Remote(scp.remote + "/up")});
    ASSERT_EQ(up.exit_code, 0) << up.output;
    EXPECT_EQ(ReadFile(scp.remote + "/up/" + name), Pattern(files[i].second, i)) << name;
  }
  // A download may name its local file.
  auto renamed = scp.Scp({scp.Remote(scp.remote + "/block"), "renamed"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.output;
  // "block" has index 1 in the list, hence Pattern(4096, 1).
  EXPECT_EQ(ReadFile(scp.local + "/renamed"), Pattern(4096, 1));
}

// Each name holds a quote, blank, backslash, dollar, backtick, semicolon, leading dash or
// non-ASCII bytes. The ones with $( ) or backticks would create a marker file if run by a shell,
// and the end of the test looks for those markers.
TEST_P(ScpCommand, TreesWithHostileNamesGoDownAndUpIntactAndRunNothing) {
  // Names that break or subvert a command built without safe quoting.
  const std::vector<std::string> names = {"plain.txt", "with blank", "it's",        "$(touch pwned1)",
                                          "`touch pwned2`", "back\\slash", "dollar$HOME", "semi;colon",
                                          "\"dq\"",          "n\xc3\xa4me", "-rf"};
  const std::string tree = scp.remote + "/tree";
  mkdir(tree.c_str(), 0755);
  // Directory names carry a marker command too, so whole paths, not just file names, must pass
  // unquoted-safe.
  mkdir((tree + "/sub $(touch pwned3)").c_str(), 0755);
  mkdir((tree + "/sub $(touch pwned3)/deeper 'q'").c_str(), 0755);
  mkdir((tree + "/empty dir").c_str(), 0755);
  for (size_t i = 0; i < names.size(); ++i) {
    WriteFile(tree + "/" + names[i], Pattern(100 + i, i));
    WriteFile(tree + "/sub $(touch pwned3)/" + names[i], Pattern(5000 + i, i + 50));
  }
  WriteFile(tree + "/sub $(touch pwned3)/deeper 'q'/last", "last");
  GiveToTestUser(scp.remote);
  // The expected tree is read before any copy, so both directions are compared against the same
  // snapshot.
  const auto expected = ReadTree(tree);

  auto down = scp.Scp({"-r", scp.Remote(tree), "."});
  ASSERT_EQ(down.exit_code, 0) << down.output;
  EXPECT_EQ(ReadTree(scp.local + "/tree"), expected);

  const std::string back = scp.remote + "/back";
  mkdir(back.c_str(), 0755);
  GiveToTestUser(back);
  auto up = scp.Scp({"-r", "tree", scp.Remote(back)});
  ASSERT_EQ(up.exit_code, 0) << up.output;
  // "back" already exists, so the upload must create back/tree inside it rather than replace it.
  EXPECT_EQ(ReadTree(back + "/tree"), expected) << "the directory lands inside the existing target";

  for (const char* marker : {"pwned1", "pwned2", "pwned3"}) {
    // grep -q . exits 0 only when find printed a path; a nonzero status means no marker exists in
    // the test user's home or either copy directory.
    EXPECT_NE(RunCommand(std::string("find /home/") + kSshTestUser + " " + scp.remote + " " + scp.local +
                         " -name " + marker + " | grep -q ."),
              0)
        << marker << " was created: a name ran as a command";
  }
}

TEST_P(ScpCommand, MasksTheListAndTheFilesOfADirectory) {
  for (const char* name : {"a.log", "b.log", "c.txt"}) WriteFile(scp.remote + "/" + name, name);
  mkdir((scp.remote + "/d.log").c_str(), 0755);
  WriteFile(scp.remote + "/d.log/inner", "inner");
  GiveToTestUser(scp.remote);

  // -ls with a mask lists matching entries, the directory d.log included, and leaves out c.txt.
  auto list = scp.Scp({"-ls", scp.Remote(scp.remote + "/*.log")});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_NE(list.output.find("a.log\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("d.log\n"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("c.txt"), std::string::npos) << list.output;

  // As with scp: without "-r" a matching directory is not copied, and
  // the copy says so and ends with status 1.
  auto flat = scp.Scp({scp.Remote(scp.remote + "/*.log"), "."});
  // Status 1 even though a.log and b.log were copied; the next check expects exactly those two
  // files locally and nothing from d.log.
  EXPECT_EQ(flat.exit_code, 1) << flat.output;
  EXPECT_NE(flat.output.find("d.log: not a regular file"), std::string::npos) << flat.output;
  EXPECT_EQ(ReadTree(scp.local), (std::map<std::string, std::string>{{"/a.log", "a.log"}, {"/b.log", "b.log"}}));
  // With "-r" a matching directory comes whole.
  auto deep = scp.Scp({"-r", scp.Remote(scp.remote + "/*.log"), "."});
  ASSERT_EQ(deep.exit_code, 0) << deep.output;
  EXPECT_EQ(ReadFile(scp.local + "/d.log/inner"), "inner");
  // Several sources need a directory to land in.
  auto several = scp.Scp({scp.Remote(scp.remote + "/*.log"), "nothing-here"});
  // Several sources and a target that does not exist fail with status 1 before copying.
  EXPECT_EQ(several.exit_code, 1) << several.output;
  EXPECT_NE(several.output.find("nothing-here: Not a directory"), std::string::npos) << several.output;
}

TEST_P(ScpCommand, FailuresEndWithStatusOneAndTheirText) {
  // The directory is created with mode 0700 by the process running the test, so the test user
  // cannot enter it.
  mkdir((scp.remote + "/closed").c_str(), 0700);  // root's: the test user may not enter
  WriteFile(scp.remote + "/closed/secret", "secret");
  WriteFile(scp.local + "/a@b:c", "a local name with @");
  // A remote name holding a newline, given to the test user; its case expects the copy to fail
  // with "not asked for".
  WriteFile(scp.remote + "/new\nline", "nl");
  GiveToTestUser(scp.remote + "/new\nline");
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{scp.Remote(scp.remote + "/missing"), "."}, "No remote file matches"},
      {{"missing", scp.Remote(scp.remote)}, "No local file matches"},
      {{scp.Remote(scp.remote + "/closed/secret"), "."}, "Cannot list the remote directory"},
      {{scp.Remote(scp.remote + "/closed/*"), "."}, "Cannot list the remote directory"},
      {{"a@b:c", scp.Remote(scp.remote + "/closed")}, "Permission denied"},
      // The host's scp sends such a name escaped: not the file asked for.
      {{scp.Remote(scp.remote + "/new\nline"), "."}, "not asked for"},
      {{"only-one"}, "Two arguments required after all options."},
      {{"-P", "x", "y"}, "Two arguments required after all options."},
      {{"a", "b"}, "Local to local and remote to remote does not supported."},
  };
  for (const Case& c : cases) {
    auto result = scp.Scp(c.args);
    // Each case runs as its own scp and must end with status 1 and its text in the output.
    EXPECT_EQ(result.exit_code, 1) << c.text << "\n" << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
  }
  // Checked after every case: neither the unreadable secret nor the newline name may leave a local
  // file.
  EXPECT_EQ(access((scp.local + "/secret").c_str(), F_OK), -1) << "no file is left from a failed copy";
  EXPECT_EQ(access((scp.local + "/new\nline").c_str(), F_OK), -1);
}

INSTANTIATE_TEST_SUITE_P(Sshd, ScpCommand, ::testing::Values(TSshdSetup::kLegacy, TSshdSetup::kStock),
                         [](const auto& info) { return info.param == TSshdSetup::kLegacy ? "Legacy" : "Stock"; });

}  // namespace

namespace {

TEST(ScpLog, TheCopyWritesItsFileLinesAndStatisticsToTheHostsLog) {
  TSshdPeer peer;
  TScpFixture scp(peer);
  WriteFile(scp.remote + "/logged.txt", "logged");
  GiveToTestUser(scp.remote);
  const std::string log = scp.home + "/copy.log";
  const std::string config = scp.home + "/section.ini";
  // The section defines host "loghost" with a password login and a full log file; the argument
  // below names that section as its host.
  std::ofstream(config) << "DEFINE_HOST loghost {\nADDRESS = ssh2:" << kSshTestUser << "@127.0.0.1:" << peer.Port()
                        << "\nSSH_AUTH = pwd:" << kSshTestPassword << "\nLOG_FILE = full:" << log << "\n}\n";
  auto result = scp.Scp({"-cfg=" + config, std::string(kSshTestUser) + "@loghost:" + scp.remote + "/logged.txt", "."});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadFile(scp.local + "/logged.txt"), "logged");
  const std::string text = ReadFile(log);
  for (const char* line : {"# Protocol: ssh2 [scp]  User: talvinetest\n", "# Server version string: SSH-2.0-OpenSSH",
                           "logged.txt ", " second(s)\n", "Files copied: 1", "# Local session ended at"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The password from the section must not appear anywhere in the log.
  EXPECT_EQ(text.find(kSshTestPassword), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The log file is created with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

// The copy command reaches a host through the section's SOCKS5 proxy, with
// the proxy's own login, as a session does; with the proxy gone it fails
// with the proxy's error instead of going around it.
TEST(ScpProxy, TheCopyGoesThroughTheSocksProxyOrFails) {
  TSshdPeer peer;
  TScpFixture scp(peer);
  // The port is saved now because the proxy is destroyed before the failure check that needs it.
  auto proxy = std::make_unique<TMicrosocksPeer>("proxyuser", "proxy-pw");
  const int proxyPort = proxy->Port();
  WriteFile(scp.remote + "/via.txt", "through the proxy");
  GiveToTestUser(scp.remote);
  const std::string config = scp.home + "/proxy.ini";
  std::ofstream(config) << "DEFINE_HOST viaproxy {\nADDRESS = ssh2:" << kSshTestUser << "@127.0.0.1:" << peer.Port()
                        << "\nSSH_AUTH = pwd:" << kSshTestPassword << "\nSOCKS_ADDRESS = 127.0.0.1:" << proxyPort
                        << "\nSOCKS_USER = proxyuser\nSOCKS_PASSWORD = proxy-pw\n}\n";
  const std::string source = std::string(kSshTestUser) + "@viaproxy:" + scp.remote + "/via.txt";
  auto through = scp.Scp({"-cfg=" + config, source, "."});
  ASSERT_EQ(through.exit_code, 0) << through.output;
  EXPECT_EQ(ReadFile(scp.local + "/via.txt"), "through the proxy");
  // The proxy's log names the sshd port, showing the first copy connected through the proxy.
  EXPECT_NE(proxy->Log().find(":" + std::to_string(peer.Port())), std::string::npos) << proxy->Log();
  proxy.reset();
  // The first copy's file is removed so the last check can show that the failed copy wrote
  // nothing.
  unlink((scp.local + "/via.txt").c_str());
  auto down = scp.Scp({"-cfg=" + config, source, "."});
  EXPECT_EQ(down.exit_code, 1) << down.output;
  // The error names the proxy's port, not the sshd port, so the copy did not go around the missing
  // proxy.
  EXPECT_NE(down.output.find("Cannot connect to 127.0.0.1, port " + std::to_string(proxyPort) + ":"),
            std::string::npos)
      << down.output;
  EXPECT_EQ(access((scp.local + "/via.txt").c_str(), F_OK), -1);
}

// The login banner goes to standard error, escaped, and the copy goes on.
TEST(ScpBanner, TheBannerIsWrittenEscapedAndTheCopyGoesOn) {
  const std::string files = MakeTempDir("talvine-scp-banner");
  // 0755 lets every user enter and read the banner directory.
  chmod(files.c_str(), 0755);
  // The banner holds ESC and BEL bytes of an OSC 52 clipboard sequence amid plain text.
  std::ofstream(files + "/banner") << "Authorised use only.\nClipboard \x1b]52;c;cm0gLXJmIH4=\x07 done\n";
  TSshdPeer peer({"Banner=" + files + "/banner"}, TSshdSetup::kStock);
  TScpFixture scp(peer);
  WriteFile(scp.remote + "/f.txt", "f");
  GiveToTestUser(scp.remote);
  auto result = scp.Scp({scp.Remote(scp.remote + "/f.txt"), "."});
  // The banner directory is removed before the assertions, which could return early.
  RemoveTree(files);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // ESC and BEL appear as the octal escapes \033 and \007, and the text around them is kept as
  // sent.
  EXPECT_NE(result.output.find("Authorised use only.\nClipboard \\033]52;c;cm0gLXJmIH4=\\007 done\n"),
            std::string::npos)
      << result.output;
  // No raw ESC byte may reach the output at all.
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(scp.local + "/f.txt"), "f");
}

}  // namespace
