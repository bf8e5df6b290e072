// A host that lies: sshd runs a script in place of each command (a forced
// command). Its scp answers a download with names that leave the target
// directory, wrong sizes, short data or an endless line; its "ls" (when
// the test gives one) lists names that are paths, or never ends. Every one
// is a clear failure with status 1, and nothing is written outside the
// target nor left looking complete.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

// Runs ordinary commands. A directory listing runs the "ls-answer" script
// when there is one; scp gets the answer chosen in the "mode" file, or
// runs for real in mode "real".
constexpr char kForcedCommand[] = R"SH(#!/bin/sh
here="$(dirname "$0")"
case "$SSH_ORIGINAL_COMMAND" in
  *"ls -Alb"*) [ -f "$here/ls-answer" ] && exec /bin/sh "$here/ls-answer" ;;
  scp*) [ "$(cat "$here/mode")" = real ] && exec /bin/sh -c "$SSH_ORIGINAL_COMMAND" ;;
esac
case "$SSH_ORIGINAL_COMMAND" in
  scp*) ;;
  *) exec /bin/sh -c "$SSH_ORIGINAL_COMMAND" ;;
esac
head -c 1 >/dev/null
case "$(cat "$here/mode")" in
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
  tree-slash) printf 'D0755 0 f\nC0644 5 a/b\nhello\0E\n' ;;
  tree-dotdot) printf 'D0755 0 f\nD0755 0 ..\nE\nE\n' ;;
  tree-control) printf 'D0755 0 f\nC0644 5 a\033]0;x\007b\nC0644 4 good\ngood\0E\n' ;;
  tree-short) printf 'D0755 0 f\nC0644 100 g\nhello' ;;
  tree-unended) printf 'D0755 0 f\nC0644 5 g\nhello\0' ;;
  tree-deep) yes 'D0755 0 d' | head -n 100000 | sed '1s/d$/f/' ;;
  tree-endless) printf 'D0755 0 f\nC0644 5 '; head -c 200000 /dev/zero | tr '\0' a ;;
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

  void SetMode(const std::string& mode) {
    std::ofstream(dir + "/mode") << mode;
    chmod((dir + "/mode").c_str(), 0644);
  }

  talvine::testing::TProgramResult Download(const std::string& mode) {
    SetMode(mode);
    mkdir((scp.local + "/in").c_str(), 0755);
    return scp.Scp({scp.Remote(scp.remote + "/f"), "in"});
  }

  // Every "ls -Alb" is answered by the shell script `script`.
  void AnswerListingsWith(const std::string& script) {
    std::ofstream(dir + "/ls-answer") << script;
    chmod((dir + "/ls-answer").c_str(), 0644);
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

// A tree comes as one stream of records: every name in it must be one
// component of the directory being written, every size must hold.
TEST_F(ScpHostileServer, LiesInATreeStreamEndTheCopyOrAreLeftOut) {
  struct Case {
    const char* mode;
    const char* text;
    std::map<std::string, std::string> left;  // besides /in and /in/f
  } cases[] = {
      {"tree-slash", "not asked for: a/b", {}},
      {"tree-dotdot", "not asked for: ..", {}},
      {"tree-short", "ended before the copy", {}},
      {"tree-unended", "ended before the copy", {{"/in/f/g", "hello"}}},
      {"tree-deep", "deeper than 256 levels", {}},
      {"tree-endless", "line longer than", {}},
      // Left out with a line saying so; the rest of the tree comes.
      {"tree-control", "Skipped the remote name \"a?]0;x?b\"", {{"/in/f/good", "good"}}},
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    RemoveTree(scp.local + "/in");
    mkdir((scp.local + "/in").c_str(), 0755);
    auto result = scp.Scp({"-r", scp.Remote(scp.remote + "/f"), "in"});
    EXPECT_EQ(result.exit_code, 1) << c.mode << "\n" << result.output.substr(0, 2000);
    EXPECT_NE(OneLine(result.output).find(c.text), std::string::npos) << c.mode << "\n" << result.output.substr(0, 2000);
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << c.mode;
    auto tree = ReadTree(scp.local);
    // A deep tree leaves its directories: nothing else, nothing outside.
    for (auto it = tree.begin(); it != tree.end();)
      it = it->first.compare(0, 9, "/in/f/d/d") == 0 ? tree.erase(it) : std::next(it);
    tree.erase("/in/f/d");
    std::map<std::string, std::string> expected = {{"/in", "<dir>"}, {"/in/f", "<dir>"}};
    expected.insert(c.left.begin(), c.left.end());
    EXPECT_EQ(tree, expected) << c.mode;
  }
}

// The names of an "ls -Alb" listing become local paths only when each is
// one plain name; the real scp then sends what such a name leads to, so a
// name that slipped through would be written where it points.
TEST_F(ScpHostileServer, ListedNamesThatAreNotPlainNamesAreSkipped) {
  const std::string listed = scp.remote + "/top/sub/dir";
  RunCommand("mkdir -p '" + listed + "/a'");
  WriteFile(listed + "/good", "good");
  WriteFile(scp.remote + "/top/escaped", "evil1");
  WriteFile(scp.remote + "/top/sub/escaped2", "evil2");
  GiveToTestUser(scp.remote);
  SetMode("real");
  // Names as "ls -b" writes them; "\057" is a slash, "\000" a NUL.
  const std::string line = "-rw-r--r-- 1 u g 5 Jan  1  2020 ";
  AnswerListingsWith("printf '%s\\n' 'total 8' '" + line + "../../escaped' 'drwxr-xr-x 2 u g 4096 Jan  1  2020 ..\\057..\\057dir-out' '" +
                     line + "good' '" + line + "a\\057..\\057..\\057escaped2' '" + line + scp.remote + "/top/escaped' '" + line +
                     "nul\\000name' '" + line + "' 'drwxr-xr-x 2 u g 4096 Jan  1  2020 .' 'drwxr-xr-x 2 u g 4096 Jan  1  2020 ..'\n");
  RunCommand("mkdir -p '" + scp.local + "/top/sub/in'");

  const std::vector<std::string> refused = {"../../escaped", "../../dir-out",        "a/../../escaped2",
                                            scp.remote + "/top/escaped", "nul?name", ""};
  auto down = scp.Scp({scp.Remote(listed + "/*"), "top/sub/in"});
  auto list = scp.Scp({"-ls", scp.Remote(listed + "/")});
  for (const auto* result : {&down, &list}) {
    EXPECT_EQ(result->exit_code, 1) << result->output;
    const std::string said = OneLine(result->output);
    for (const std::string& name : refused)
      EXPECT_NE(said.find("Skipped the remote name \"" + name + "\": it is not a plain file name."), std::string::npos)
          << name << "\n" << result->output;
    EXPECT_EQ(said.find("remote name \".\""), std::string::npos) << "the directory's own entries are no news";
  }
  EXPECT_NE(list.output.find("\ngood\n"), std::string::npos) << list.output;
  EXPECT_NE(down.output.find("Files copied: 1"), std::string::npos) << down.output;
  EXPECT_EQ(ReadTree(scp.local), (std::map<std::string, std::string>{{"/top", "<dir>"},
                                                                     {"/top/sub", "<dir>"},
                                                                     {"/top/sub/in", "<dir>"},
                                                                     {"/top/sub/in/good", "good"}}))
      << "nothing outside the target";
}

// A listing that never ends is cut off with an error, in bounded memory.
TEST_F(ScpHostileServer, AnEndlessListingEndsWithAnError) {
  // Long names: the bound is met after fewer lines, sooner.
  AnswerListingsWith("yes -- \"-rw-r--r-- 1 u g 5 Jan  1  2020 $(head -c 1000 /dev/zero | tr '\\0' n)\"\n");
  auto list = scp.Scp({"-ls", scp.Remote(scp.remote + "/")});
  EXPECT_EQ(list.exit_code, 1) << list.output.substr(0, 2000);
  EXPECT_NE(OneLine(list.output).find("The listing of the remote directory " + scp.remote + " is longer than 256 MiB."),
            std::string::npos)
      << list.output.substr(0, 2000);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "kilobytes at the most of any program run so far";
}

}  // namespace
