// A connection without anyone to answer its questions (port forwarding, the
// copy command without a terminal) fails closed: it trusts no unknown or
// changed host key and sends no password it was not given.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../peers/ssh_peers.h"
#include "foundation/messages.h"
#include "ssh_test_support.h"
#include "two_sessions_support.h"

namespace talvine::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Ssh2NoPrompt, QuestionsOfTrustFailClosed) {
  TSshdPeer sshd;
  const std::string dir = MakeTempDir("talvine-no-prompt");
  const std::string file = dir + "/known_hosts2";
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.Port()) + " ";
  const std::string known = name + sshd.HostKeyPublic("rsa");
  ASSERT_EQ(RunCommand("ssh-keygen -q -t rsa -b 1024 -N '' -f " + dir + "/other >/dev/null"), 0);
  const std::string changed = name + ReadText(dir + "/other.pub");
  const std::string aborted = AsRaised(MSG(SSH_CONNECT_ERROR_ABORTED));
  const std::string noOne =
      AsRaised(FORMAT_MSG(SSH_NO_ONE_TO_ASK, (std::string(kSshTestUser) + "@127.0.0.1").c_str()));
  const struct {
    const char* what;
    std::string knownHosts;  // "" : no file
    std::string auth;
    std::string error;
  } cases[] = {
      {"unknown host key", "", std::string("pwd:") + kSshTestPassword, aborted},
      {"changed host key", changed, std::string("pwd:") + kSshTestPassword, aborted},
      {"no password configured", known, "pwd:", noOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(file.c_str());
    if (!c.knownHosts.empty()) std::ofstream(file) << c.knownHosts;
    std::unique_ptr<TTestConnection> connection;
    const std::string error = RaisedText([&] {
      connection = LoginTo(sshd.Port(), dir, nullptr, {{"SSH_AUTH", c.auth}});
    });
    EXPECT_EQ(error, c.error);
    // Nothing was added to what the user trusts.
    if (c.knownHosts.empty()) {
      EXPECT_NE(access(file.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(ReadText(file), c.knownHosts);
    }
  }
  // With the key known and the password configured the same connection
  // logs in: the refusals above were Talvine's own.
  std::ofstream(file) << known;
  EXPECT_EQ(RaisedText([&] { LoginTo(sshd.Port(), dir, nullptr); }), "");
  EXPECT_EQ(sshd.Log().find("Failed password"), std::string::npos) << sshd.Log();
  RemoveTree(dir);
}

}  // namespace
}  // namespace talvine::test
