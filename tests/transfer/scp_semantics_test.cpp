// Where the copy command puts things, compared with OpenSSH's scp given
// the same command line against the same stock sshd: every combination of
// direction, a file or a directory as the source, a target that is a
// directory, a file or nothing, with and without -r. The resulting trees
// (names, sizes, contents) and the success of the two must agree; the shell
// filer beside "scp -O", the SFTP filer beside scp's SFTP mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "scp_fixture.h"

namespace {

using namespace talvine::test;

enum class TTarget { kDirectory, kFile, kNothing };

struct TCase {
  bool upload;
  bool sourceIsDirectory;
  TTarget target;
  bool recursive;
};

std::string Describe(const TCase& c) {
  static const char* const kTargets[] = {"an existing directory", "an existing file", "nothing"};
  return std::string(c.upload ? "upload" : "download") + " of a " + (c.sourceIsDirectory ? "directory" : "file") +
         " to " + kTargets[static_cast<int>(c.target)] + (c.recursive ? " with -r" : "");
}

class ScpSemantics : public ::testing::TestWithParam<bool> {
 protected:
  ScpSemantics() : peer({}, TSshdSetup::kStock), scp(peer) {
    askpass = scp.home + "/askpass.sh";
    std::ofstream(askpass) << "#!/bin/sh\necho '" << kSshTestPassword << "'\n";
    chmod(askpass.c_str(), 0700);
  }

  bool Sftp() const { return GetParam(); }

  // Source "item" under src/ on the source's side, the target "dest" under
  // t/ on the other side, as the case wants them.
  void Prepare(const TCase& c) {
    const std::string from = c.upload ? scp.local : scp.remote;
    const std::string to = c.upload ? scp.remote : scp.local;
    RemoveTree(from + "/src");
    RemoveTree(to + "/t");
    RunCommand("mkdir -p '" + from + "/src' '" + to + "/t'");
    if (c.sourceIsDirectory) {
      RunCommand("mkdir -p '" + from + "/src/item/sub/empty'");
      WriteFile(from + "/src/item/a", Pattern(100, 1));
      WriteFile(from + "/src/item/sub/b", Pattern(3000, 2));
    } else {
      WriteFile(from + "/src/item", Pattern(700, 3));
    }
    if (c.target == TTarget::kDirectory) {
      mkdir((to + "/t/dest").c_str(), 0755);
      WriteFile(to + "/t/dest/old", "old");
    } else if (c.target == TTarget::kFile) {
      WriteFile(to + "/t/dest", "old file");
    }
    GiveToTestUser(scp.remote);
  }

  std::vector<std::string> Paths(const TCase& c) const {
    if (c.upload) return {"src/item", scp.Remote(scp.remote + "/t/dest")};
    return {scp.Remote(scp.remote + "/src/item"), "t/dest"};
  }

  std::map<std::string, std::string> Result(const TCase& c) const {
    return ReadTree((c.upload ? scp.remote : scp.local) + "/t");
  }

  bool RunTalvine(const TCase& c, std::string& output) {
    std::vector<std::string> args;
    if (Sftp()) args.push_back("-sftp");
    if (c.recursive) args.push_back("-r");
    for (const std::string& path : Paths(c)) args.push_back(path);
    const auto result = scp.Scp(args);
    output = result.output;
    return result.exit_code == 0;
  }

  bool RunOpenSsh(const TCase& c) {
    std::string command = "cd '" + scp.local + "' && SSH_ASKPASS='" + askpass +
                          "' SSH_ASKPASS_REQUIRE=force setsid -w scp -q " + (Sftp() ? "-s" : "-O") +
                          " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null" +
                          " -o PubkeyAuthentication=no -o GSSAPIAuthentication=no -P " + std::to_string(scp.port) +
                          (c.recursive ? " -r" : "");
    for (const std::string& path : Paths(c)) command += " '" + path + "'";
    return RunCommand(command + " </dev/null >/dev/null 2>&1") == 0;
  }

  TSshdPeer peer;
  TScpFixture scp;
  std::string askpass;
};

TEST_P(ScpSemantics, EveryTargetCaseEndsAsWithOpenSshScp) {
  for (bool upload : {false, true})
    for (bool directory : {false, true})
      for (TTarget target : {TTarget::kDirectory, TTarget::kFile, TTarget::kNothing})
        for (bool recursive : {false, true}) {
          const TCase c{upload, directory, target, recursive};
          Prepare(c);
          std::string output;
          const bool talvineCopied = RunTalvine(c, output);
          const auto talvine = Result(c);
          Prepare(c);
          const bool openSshCopied = RunOpenSsh(c);
          const auto openSsh = Result(c);
          EXPECT_EQ(talvine, openSsh) << Describe(c) << "\n" << output;
          EXPECT_EQ(talvineCopied, openSshCopied) << Describe(c) << "\n" << output;
        }
}

INSTANTIATE_TEST_SUITE_P(Filer, ScpSemantics, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

}  // namespace
