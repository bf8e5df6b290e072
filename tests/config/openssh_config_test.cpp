// ~/.ssh/config as ssh reads it: which lines apply to a host, the first
// value winning, and what the options become for a session.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/openssh_config.h"
#include "config_fixture.h"
#include "platform/home.h"

namespace talvine {
namespace {

TOpenSshHostOptions Read(const std::string& text, const std::string& host) {
  std::istringstream in(text);
  return ReadOpenSshConfig(in, host, "config");
}

// The same text feeds the parser tests below and is written to $HOME/.ssh/config by the
// OpenSshConfigApplied fixture.
const char kUsersConfig[] =
    "# written as users write them\n"
    "Host myhost my-alias\n"
    "    HostName 127.0.0.1\n"
    "    User alice\n"
    "    Port 2222\n"
    "    IdentityFile ~/.ssh/id_%h_%r\n"
    "    IdentityFile \"~/.ssh/with space\"\n"
    "    ProxyJump bob@jump.example:2200\n"
    "Host *.example.org !secret.example.org\n"
    "  User=web\n"
    "  IdentitiesOnly yes\n"
    "Match host other\n"
    "  User matched\n"
    "Include ~/.ssh/config.d/*\n"
    "Host *\n"
    "  User = fallback\n"
    "  Port 22\n"
    "  ServerAliveInterval 30\n";

// Host patterns support "*", "?" and "!" negation and match regardless of case. The first value
// for an option wins, so "Host *" only fills gaps. Notes count lines from 1, starting at the
// leading comment line.
TEST(OpenSshConfig, HostBlocksApplyAsSshReadsThem) {
  const TOpenSshHostOptions mine = Read(kUsersConfig, "myhost");
  EXPECT_EQ(mine.hostName, "127.0.0.1");
  EXPECT_EQ(mine.user, "alice");  // the first value wins over "Host *"
  EXPECT_EQ(mine.port, 2222);
  EXPECT_EQ(mine.identityFiles, (std::vector<std::string>{"~/.ssh/id_%h_%r", "~/.ssh/with space"}));
  EXPECT_EQ(mine.proxyJump, "bob@jump.example:2200");
  EXPECT_EQ(mine.serverAliveInterval, 30);
  // -1 means the option was never set; 1 means "yes".
  EXPECT_EQ(mine.identitiesOnly, -1);
  ASSERT_EQ(mine.notes.size(), 2u);
  EXPECT_EQ(mine.notes[0], "config line 12: Match is not supported; its block is skipped.");
  EXPECT_EQ(mine.notes[1], "config line 14: Include is not supported; the files it names are not read.");

  const TOpenSshHostOptions web = Read(kUsersConfig, "WWW.Example.org");
  EXPECT_EQ(web.user, "web");
  EXPECT_EQ(web.identitiesOnly, 1);
  EXPECT_EQ(web.port, 22);
  const TOpenSshHostOptions secret = Read(kUsersConfig, "secret.example.org");  // negated
  EXPECT_EQ(secret.user, "fallback");
  EXPECT_EQ(secret.identitiesOnly, -1);
  EXPECT_EQ(Read(kUsersConfig, "other").user, "fallback");  // Match's lines are not taken
  EXPECT_EQ(Read(kUsersConfig, "my-alias").hostName, "127.0.0.1");
  EXPECT_EQ(Read(kUsersConfig, "myhost2").hostName, "");
  EXPECT_EQ(Read("Host m?\nUser q\n", "m1").user, "q");
  EXPECT_EQ(Read("Host m?\nUser q\n", "m12").user, "");
}

TEST(OpenSshConfig, BadValuesAndJunkAreNotedOrIgnored) {
  // "Port http" and "Port 70000" are rejected, so the later "Port 2200" is the first valid value
  // and wins. Three of the five lines produce notes.
  const TOpenSshHostOptions bad = Read("Port http\nPort 70000\nServerAliveInterval x\nPort 2200\nUser\n", "h");
  EXPECT_EQ(bad.port, 2200);
  EXPECT_EQ(bad.serverAliveInterval, -1);
  EXPECT_EQ(bad.user, "");
  EXPECT_EQ(bad.notes.size(), 3u);
  // A 1 MiB line, a long pattern, stray quotes and 200 repeated Include and IdentityFile lines
  // must not break the parser. The notes and identity files stay bounded.
  std::string junk(1 << 20, 'x');
  junk += "\nHost " + std::string(5000, '*') + "a\n\"\"\"\n=\n\0\xff\n";
  for (int i = 0; i < 200; ++i) junk += "Include x\nIdentityFile f\n";
  const TOpenSshHostOptions survived = Read(junk, "h");
  EXPECT_LE(survived.notes.size(), 20u);
  EXPECT_LE(survived.identityFiles.size(), 100u);
}

// %h is the host, %p the port, %r the remote user, %% a literal "%", %d the home directory and %u
// the local user name. Unknown tokens and a trailing "%" stay as written.
TEST(OpenSshConfig, IdentityFileTokens) {
  const std::string home = UserHomePath();
  EXPECT_EQ(ExpandIdentityFile("~/.ssh/id_%h-%p-%r%%", "box", 2222, "alice"), home + "/.ssh/id_box-2222-alice%");
  EXPECT_EQ(ExpandIdentityFile("%d/k", "box", 22, "a"), home + "/k");
  EXPECT_EQ(ExpandIdentityFile("/k%u", "box", 22, "a"), "/k" + LocalUserName());
  EXPECT_EQ(ExpandIdentityFile("/k%C%", "box", 22, "a"), "/k%C%");  // unknown tokens stay
}

class OpenSshConfigApplied : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    const char* saved = getenv("HOME");
    old_home_ = saved ? saved : "";
    setenv("HOME", dir_.c_str(), 1);
    std::filesystem::create_directories(dir_ + "/.ssh");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any test reads it.
    std::ofstream(dir_ + "/.ssh/config") << kUsersConfig;
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    ConfigTest::TearDown();
  }
  // A host typed at the connect prompt under an SSH2 default.
  THostConfig Typed(const std::string& name) {
    THostConfig host;
    host.SetOption("PROTOCOL", "ssh2");
    host.SetOption("ADDRESS", name);
    // ApplyOpenSshConfig edits the host in place and returns the parser's notes.
    notes_ = ApplyOpenSshConfig(host, name);
    return host;
  }
  std::string old_home_;
  std::vector<std::string> notes_;
};

TEST_F(OpenSshConfigApplied, ANameSshKnowsBecomesItsHost) {
  const THostConfig host = Typed("myhost");
  EXPECT_EQ(host.Address(), "127.0.0.1");
  EXPECT_EQ(host.User(), "alice");
  EXPECT_EQ(host.Port(), 2222);
  EXPECT_EQ(host.IdentityFiles(),
            (std::vector<std::string>{dir_ + "/.ssh/id_127.0.0.1_alice", dir_ + "/.ssh/with space"}));
  EXPECT_EQ(host.ProxyJump(), "bob@jump.example:2200");
  EXPECT_EQ(host.KeepAlive(), 30);
  EXPECT_EQ(notes_.size(), 2u);
  // What the typed name says itself stays.
  const THostConfig typed = Typed("carol@myhost:2022");
  EXPECT_EQ(typed.User(), "carol");
  EXPECT_EQ(typed.Port(), 2022);
  // HostName still replaces the address, while the user and port typed with the name win over the
  // file's values.
  EXPECT_EQ(typed.Address(), "127.0.0.1");
}

TEST_F(OpenSshConfigApplied, NoFileChangesNothing) {
  std::filesystem::remove(dir_ + "/.ssh/config");
  const THostConfig host = Typed("myhost");
  EXPECT_EQ(host.Address(), "myhost");
  EXPECT_EQ(host.User(), "");
  // With no config file the host is left as typed, and port 22 comes from the ssh2 protocol.
  EXPECT_EQ(host.Port(), 22);
  EXPECT_TRUE(host.IdentityFiles().empty());
}

}  // namespace
}  // namespace talvine
