// The interactive program and the copy command over IPv6: an SSH2 session
// to sshd on [::1] with its host key stored as OpenSSH stores it, a copy
// from the same server, and Telnet and raw sessions to names that only a
// private hosts file knows: one with nothing but ::1, one whose first
// address refuses. The hosts file is mounted over /etc/hosts in a mount
// namespace of Talvine's own, so the machine's file is never touched.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../peers/line_peers.h"
#include "../peers/ssh_peers.h"
#include "tmux_pane.h"

namespace {

using talvine::e2e::Quote;
using talvine::e2e::TTmuxPane;
using namespace talvine::test;

const std::string kTalvine = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";

class Ipv6EndToEnd : public ::testing::Test {
 protected:
  Ipv6EndToEnd() : pane("talvine-ipv6-e2e") {
    home = MakeTempDir("talvine-ipv6-e2e");
    talvine::e2e::Run("cp " + Quote(std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini") + " " + Quote(home));
  }
  ~Ipv6EndToEnd() override { RemoveTree(home); }

  // Talvine in the pane; with `hosts`, that text is its /etc/hosts; with
  // `config`, that text is its configuration.
  void Start(const std::string& hosts = "", const std::string& config = "") {
    std::string command = "cd " + Quote(home) + " && TALVINE_HOME=" + Quote(home) + " " + kTalvine + " -nologo";
    if (!config.empty()) {
      std::ofstream(home + "/test.ini") << config;
      command += " -cfg=" + Quote(home + "/test.ini");
    }
    if (!hosts.empty()) {
      std::ofstream(home + "/hosts") << hosts;
      command = "unshare -m sh -c " + Quote("mount --bind " + home + "/hosts /etc/hosts && " + command);
    }
    pane.Start(command + "; echo exit=$?; sleep 600", 100, 30);
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  void Connect(const std::string& address) {
    pane.Keys("M-a");
    ASSERT_TRUE(pane.WaitFor("Connect to:")) << pane.Capture();
    pane.Line(address);
  }
  void Run(const std::string& command, const std::string& expected) {
    pane.Line(command);
    ASSERT_TRUE(pane.WaitFor(expected)) << pane.Capture();
  }
  // Ends the session's shell; back on the main screen.
  void Leave() {
    pane.Line("exit");
    ASSERT_TRUE(pane.WaitFor("Press Esc to quit, or Alt+A")) << pane.Capture();
  }
  // The first address the system would give for `name` under `hosts`.
  std::string FirstAddress(const std::string& hosts, const std::string& name) {
    std::ofstream(home + "/probe-hosts") << hosts;
    return talvine::e2e::Run("unshare -m sh -c " +
                             Quote("mount --bind " + home + "/probe-hosts /etc/hosts && getent ahosts " + name) +
                             " | head -1 | cut -d' ' -f1");
  }

  TTmuxPane pane;
  std::string home;
};

TEST_F(Ipv6EndToEnd, Ssh2SessionAndCopyToTheIPv6Loopback) {
  TSshdPeer sshd({"ListenAddress=::1"}, TSshdSetup::kStock);
  const std::string port = std::to_string(sshd.Port());
  Start();
  Connect(std::string("ssh2:") + kSshTestUser + "@[::1]:" + port);
  ASSERT_TRUE(pane.WaitFor("(yes/no)?")) << pane.Capture();
  pane.Line("yes");
  ASSERT_TRUE(pane.WaitFor("'s password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  // The server saw the client on ::1.
  Run("echo from=${SSH_CONNECTION%% *}=", "from=::1=");
  Leave();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();

  // The key went in as OpenSSH writes an IPv6 host on another port, and
  // OpenSSH's own lookup finds it.
  const std::string stored = ReadText(home + "/known_hosts2");
  EXPECT_EQ(stored.rfind("[::1]:" + port + " ", 0), 0u) << stored;
  const std::string found = CommandOutput("ssh-keygen -F '[::1]:" + port + "' -f " + home + "/known_hosts2");
  EXPECT_NE(found.find("Host [::1]:" + port + " found"), std::string::npos) << found;

  // The copy command reaches the same server by a section's [::1] address,
  // with the key stored above: no question is asked.
  const std::string work = MakeTempDir("talvine-ipv6-copy");
  std::ofstream(home + "/v6.ini") << "DEFINE_HOST v6 {\nADDRESS = ssh2:[::1]:" << port << "\nUSER = " << kSshTestUser
                                  << "\nPASSWORD = " << kSshTestPassword << "\n}\n";
  const int status = RunCommand("cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + kTalvine + " -cfg=" +
                                Quote(home + "/v6.ini") + " -scp " + kSshTestUser +
                                "@v6:/etc/hostname . >copy.log 2>&1 </dev/null");
  EXPECT_EQ(status, 0) << ReadText(work + "/copy.log");
  EXPECT_EQ(ReadText(work + "/hostname"), ReadText("/etc/hostname"));
  EXPECT_TRUE(sshd.WaitForLog("Accepted password for " + std::string(kSshTestUser) + " from ::1")) << sshd.Log();

  // And by the literal itself, as scp takes it: USER@[::1]:PATH.
  const int literal = RunCommand("cd " + Quote(work) + " && TALVINE_HOME=" + Quote(home) + " " + kTalvine +
                                 " -scp -P " + port + " -pw " + kSshTestPassword + " " + kSshTestUser +
                                 "@[::1]:/etc/hostname literal >literal.log 2>&1 </dev/null");
  EXPECT_EQ(literal, 0) << ReadText(work + "/literal.log");
  EXPECT_EQ(ReadText(work + "/literal"), ReadText("/etc/hostname"));
  RemoveTree(work);
}

TEST_F(Ipv6EndToEnd, TelnetAndRawSessionsToNamesOnlyAHostsFileKnows) {
  TTelnetdPeer telnetd("::1");
  TShellHostPeer v6shell("/bin/sh -i", "::1");
  // "both" has ::1 and 127.0.0.1; the shell host listens on the second
  // one alone, so the first refuses and the session must go on to it.
  const std::string hosts = "::1 v6only.talvine.test\n::1 both.talvine.test\n127.0.0.1 both.talvine.test\n";
  ASSERT_EQ(FirstAddress(hosts, "both.talvine.test"), "::1\n");
  TShellHostPeer v4shell("/bin/sh -i", "127.0.0.1");
  Start(hosts);

  Connect("telnet:v6only.talvine.test:" + std::to_string(telnetd.Port()));
  ASSERT_TRUE(pane.WaitFor("login:")) << pane.Capture();
  pane.Line(kSshTestUser);
  ASSERT_TRUE(pane.WaitFor("Password:")) << pane.Capture();
  pane.Line(kSshTestPassword);
  Run("echo telnet-$((6*7)) ${SSH_CLIENT:-no-ssh}", "telnet-42 no-ssh");
  Leave();

  Connect("raw:v6only.talvine.test:" + std::to_string(v6shell.Port()));
  Run("echo raw-$((5*5))", "raw-25");
  Leave();

  Connect("raw:both.talvine.test:" + std::to_string(v4shell.Port()));
  Run("echo second-$((4*4))", "second-16");
  Leave();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

TEST_F(Ipv6EndToEnd, ARawSessionThroughSocks5OnIPv6ToAnIPv6Target) {
  TMicrosocksPeer proxy("", "", "::1");
  TShellHostPeer shell("/bin/sh -i", "::1");
  Start("", "DEFINE_HOST viasocks {\nADDRESS = raw:[::1]:" + std::to_string(shell.Port()) +
                "\nSOCKS_ADDRESS = [::1]:" + std::to_string(proxy.Port()) + "\n}\n");
  Connect("viasocks");
  Run("echo socks-$((7*7))", "socks-49");
  // The proxy was led to the IPv6 target.
  EXPECT_NE(proxy.Log().find(":" + std::to_string(shell.Port())), std::string::npos) << proxy.Log();
  Leave();
  pane.Keys("Escape");
  EXPECT_TRUE(pane.WaitFor("exit=0")) << pane.Capture();
}

}  // namespace
