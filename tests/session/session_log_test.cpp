// The session log: a header, the host's bytes exactly as received, a
// footer; the file is the user's own and never holds a password.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "config/host_config.h"
#include "link/session_log.h"

namespace {

using namespace talvine;

// Reads in binary mode so NUL, 0xff and CR bytes come back unchanged for the byte-exact comparison
// below.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionLog : public ::testing::Test {
 protected:
  SessionLog() {
    char pattern[] = "/tmp/talvine-log-XXXXXX";
    // Each test gets a fresh directory, which the destructor removes with its contents.
    dir = mkdtemp(pattern);
    file = dir + "/host.log";
    host.SetOption("ADDRESS", "ssh2:alice@127.0.0.1:2222");
    // A password in the host options, so the test can check that it never reaches the log.
    host.SetOption("SSH_AUTH", "pwd:Secret-Pw-9");
    host.SetOption("LOG_FILE", "full:" + file);
  }
  ~SessionLog() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir, file;
  THostConfig host;
};

TEST_F(SessionLog, HeaderBytesAsReceivedAndFooterInAnOwnerOnlyFile) {
  WriteLogHeader(host, {"SSH-2.0-OpenSSH_9.2p1", "", ""});
  // The explicit length keeps the NUL byte that a C string would end at. The literal is split so
  // that B is not read as part of the \x18 hex escape.
  const std::string bytes("\x1b[2J\x00\x18**\x18" "B01\r\nplain\xff", 18);
  // Two calls split at byte 9 show that the pieces are appended back to back, with nothing between
  // them.
  LogReceived(host, bytes.data(), 9);
  LogReceived(host, bytes.data() + 9, bytes.size() - 9);
  WriteLogFooter(host);
  WriteLogHeader(host, {"SSH-2.0-OpenSSH_9.2p1", "scp", "/etc/t.ini"});
  WriteLogFooter(host);

  const std::string log = ReadAll(file);
  // Searching from 10 skips the first header at offset 0, so this finds where the second session
  // begins.
  const size_t second = log.find("#\n# Local session started at", 10);
  ASSERT_NE(second, std::string::npos) << log;
  const std::string first = log.substr(0, second);
  EXPECT_EQ(first.find("#\n# Local session started at "), 0u) << first;
  for (const char* line : {"# Server: 127.0.0.1\n", "# Server version string: SSH-2.0-OpenSSH_9.2p1\n",
                           "# Protocol: ssh2  User: alice\n", "# Auth method: password  Cipher: "})
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  EXPECT_EQ(first.find("Configuration file"), std::string::npos);
  // The body starts after the first "#" line that follows the terminal line of the header.
  const size_t body = first.find("#\n", first.find("# Terminal: ")) + 2;
  EXPECT_EQ(first.substr(body, bytes.size()), bytes) << "the bytes exactly as received";
  EXPECT_NE(first.find("# Local session ended at", body + bytes.size()), std::string::npos);
  EXPECT_NE(log.find("# Protocol: ssh2 [scp]  User: alice\n", second), std::string::npos);
  EXPECT_NE(log.find("# Configuration file: /etc/t.ini\n", second), std::string::npos);
  EXPECT_EQ(log.find("Secret-Pw-9"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log kept from before (or made by someone else's umask) may be readable
// by others: appending to it first makes it the user's own.
TEST_F(SessionLog, AnExistingLogIsMadePrivateBeforeItGrows) {
  { std::ofstream(file) << "older\n"; }
  // Makes the file readable by others, as an old log might be.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  LogReceived(host, "newer", 5);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The 07777 mask also fails the check if any setuid, setgid or sticky bit is left.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadAll(file), "older\nnewer");
}

TEST_F(SessionLog, NoneAndTextWriteNothing) {
  for (const char* type : {"none:", "text:"}) {
    host.SetOption("LOG_FILE", type + file);
    WriteLogHeader(host, {});
    LogReceived(host, "x", 1);
    LogPrintf(host, "%s", "y");
    WriteLogFooter(host);
    // For these types the file must not even be created.
    EXPECT_NE(access(file.c_str(), F_OK), 0) << type;
  }
}

}  // namespace
