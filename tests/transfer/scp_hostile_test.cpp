// A remote scp that lies: sshd runs a script in its place (a forced
// command) that answers a download with names that leave the target
// directory, wrong sizes, short data or an endless line. Every one is a
// clear failure with status 1 and no file that looks complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

// Runs ordinary commands; "scp" gets the answer chosen in the "mode" file.
constexpr char kForcedCommand[] = R"SH(#!/bin/sh
case "$SSH_ORIGINAL_COMMAND" in
  scp*) ;;
  *) exec /bin/sh -c "$SSH_ORIGINAL_COMMAND" ;;
esac
head -c 1 >/dev/null
case "$(cat "$(dirname "$0")/mode")" in
  slash) printf 'C0644 5 ../evil\nhello\0' ;;
  dotdot) printf 'C0644 5 ..\nhello\0' ;;
  other) printf 'C0644 5 other\nhello\0' ;;
  negative) printf 'C0644 -5 f\nhello\0' ;;
  short) printf 'C0644 100 f\nhello' ;;
  extra) printf 'C0644 5 f\nhelloEXTRA-DATA\0' ;;
  endless) printf 'C0644 5 '; head -c 200000 /dev/zero | tr '\0' a ;;
  directory) printf 'D0755 0 f\n' ;;
  garbage) printf 'Xnonsense\n' ;;
  good) printf 'T1 0 1 0\n'; head -c 1 >/dev/null; printf 'C0644 5 f\n'; head -c 1 >/dev/null; printf 'hello\0' ;;
esac
sleep 1
)SH";

class ScpHostileServer : public ::testing::Test {
 protected:
  ScpHostileServer() : dir(MakeTempDir("talvine-scp-hostile")), peer(Options(dir)), scp(peer) {
    std::ofstream(dir + "/scp.sh") << kForcedCommand;
    chmod((dir + "/scp.sh").c_str(), 0755);
    chmod(dir.c_str(), 0755);
    WriteFile(scp.remote + "/f", "hello");
    GiveToTestUser(scp.remote);
  }
  ~ScpHostileServer() override { RemoveTree(dir); }

  static std::vector<std::string> Options(const std::string& dir) { return {"ForceCommand=" + dir + "/scp.sh"}; }

  talvine::testing::TProgramResult Download(const std::string& mode) {
    std::ofstream(dir + "/mode") << mode;
    chmod((dir + "/mode").c_str(), 0644);
    mkdir((scp.local + "/in").c_str(), 0755);
    return scp.Scp({scp.Remote(scp.remote + "/f"), "in"});
  }

  std::string dir;
  TSshdPeer peer;
  TScpFixture scp;
};

TEST_F(ScpHostileServer, AnHonestAnswerIsCopied) {
  auto result = Download("good");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadFile(scp.local + "/in/f"), "hello");
}

TEST_F(ScpHostileServer, LiesEndTheCopyWithAnErrorAndLeaveNoFile) {
  struct Case {
    const char* mode;
    const char* text;
  } cases[] = {
      {"slash", "not asked for: ../evil"},
      {"dotdot", "not asked for: .."},
      {"other", "not asked for: other"},
      {"negative", "Bad file line"},
      {"short", "ended before the copy"},
      {"extra", "Unexpected byte"},
      {"endless", "line longer than"},
      {"directory", "Unexpected byte 68"},
      {"garbage", "Unexpected byte 88"},
  };
  for (const Case& c : cases) {
    auto result = Download(c.mode);
    EXPECT_EQ(result.exit_code, 1) << c.mode << "\n" << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << c.mode << "\n" << result.output;
    EXPECT_EQ(ReadTree(scp.local), (std::map<std::string, std::string>{{"/in", "<dir>"}}))
        << c.mode << ": nothing written, nothing outside the target";
  }
}

}  // namespace
