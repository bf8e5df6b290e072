// The forwarding log: its line format, its bound, and the section's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "config/global_config.h"
#include "config/host_config.h"
#include "forward/forward_log.h"
#include "peers/ssh_peers.h"

namespace talvine::test {
namespace {

TEST(ForwardLog, LinesCarryTimeAndSectionAndOnlyTheNewestAreKept) {
  // The log is global, so each test clears it before starting and again at the end.
  ClearForwardLog();
  THostConfig host;
  host.SetName("web");
  ForwardLog(host, "Accepted connection on %s port %d", "127.0.0.1", 8080);
  const std::vector<std::string> first = ForwardLogLines();
  ASSERT_EQ(first.size(), 1u);
  // The expected form is a three-letter month, a two-character day padded with a space, and
  // hh:mm:ss, then the host's name and the formatted text.
  EXPECT_TRUE(std::regex_match(first[0], std::regex("[A-Z][a-z]{2} [ 0-9]{2} \\d\\d:\\d\\d:\\d\\d web: "
                                                    "Accepted connection on 127\\.0\\.0\\.1 port 8080")))
      << first[0];
  for (size_t i = 0; i < kForwardLogLimit + 5; ++i) AppendForwardLogText("line " + std::to_string(i));
  const std::vector<std::string> lines = ForwardLogLines();
  ASSERT_EQ(lines.size(), kForwardLogLimit);
  EXPECT_EQ(lines.front(), "line 5");
  EXPECT_EQ(lines.back(), "line " + std::to_string(kForwardLogLimit + 4));
  // ForwardLogLines(n) gives the newest n lines, oldest first. These literals hold only while
  // kForwardLogLimit is 10000, since 10000 + 4 = 10004.
  EXPECT_EQ(ForwardLogLines(2), (std::vector<std::string>{"line 10003", "line 10004"}));
  ClearForwardLog();
}

TEST(ForwardLog, FullLogGoesToAPrivateFile) {
  ClearForwardLog();
  const std::string dir = MakeTempDir("talvine-forward-log");
  // This lets LOG_DIRECTORY take effect; the Reset below turns it off again.
  GlobalConfig().directory_options_enabled = true;
  THostConfig host;
  host.SetName("web");
  host.SetOption("LOG_DIRECTORY", dir);
  // A "text:" log gets no file at all, as the access check at the end shows.
  host.SetOption("LOG_FILE", "text:text.log");
  ForwardLog(host, "not in a file");
  // The name is taken relative to LOG_DIRECTORY, and only the two lines logged from here on reach
  // it.
  host.SetOption("LOG_FILE", "full:fwd.log");
  ForwardLog(host, "first");
  ForwardLog(host, "second");
  GlobalConfig().Reset();
  std::ifstream in(dir + "/fwd.log");
  std::string a, b, rest;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_NE(a.find("web: first"), std::string::npos) << a;
  EXPECT_NE(b.find("web: second"), std::string::npos) << b;
  EXPECT_FALSE(std::getline(in, rest));
  struct stat st{};
  ASSERT_EQ(stat((dir + "/fwd.log").c_str(), &st), 0);
  // The full log is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((dir + "/text.log").c_str(), F_OK), 0);
  RemoveTree(dir);
}

TEST(ForwardLog, AnExistingLogIsMadePrivateBeforeItGrows) {
  const std::string dir = MakeTempDir("talvine-forward-log");
  std::ofstream(dir + "/fwd.log") << "older\n";
  // An existing file starts out group- and world-readable.
  ASSERT_EQ(chmod((dir + "/fwd.log").c_str(), 0644), 0);
  THostConfig host;
  // An absolute path is given, with no LOG_DIRECTORY.
  host.SetOption("LOG_FILE", "full:" + dir + "/fwd.log");
  ForwardLog(host, "newer");
  struct stat st{};
  ASSERT_EQ(stat((dir + "/fwd.log").c_str(), &st), 0);
  // The 07777 mask also rules out set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The file is appended to, not truncated: the older line stays.
  EXPECT_NE(ReadText(dir + "/fwd.log").find("older\n"), std::string::npos);
  EXPECT_NE(ReadText(dir + "/fwd.log").find("newer"), std::string::npos);
  RemoveTree(dir);
  ClearForwardLog();
}

}  // namespace
}  // namespace talvine::test
