// -store-init and -store-export, run as a user would from a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"

namespace talvine {
namespace {

using testing::RunTalvine;
using testing::TTempDir;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(StoreCommandTest, InitMakesAStoreOnceAndExportGivesTheConfigurationBack) {
  TTempDir home, out;
  const std::string store = home.path() + "/Talvine.sge";
  auto r = RunTalvine({"-store-init"}, home.path(), "secret 1\nsecret 1\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("is made"), std::string::npos) << r.output;
  EXPECT_EQ(Mode(store), 0600u);
  const std::string made = FileText(store);

  r = RunTalvine({"-store-init"}, home.path(), "other\nother\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("exists already"), std::string::npos) << r.output;
  EXPECT_EQ(FileText(store), made);

  const std::string target = out.path() + "/export";
  r = RunTalvine({"-store-export", target}, home.path(), "secret 1\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string ini = FileText(home.path() + "/Talvine.ini");
  EXPECT_FALSE(ini.empty());
  // The store holds the configuration encrypted, never as plain text.
  EXPECT_EQ(made.find(ini.substr(0, 40)), std::string::npos);
  EXPECT_EQ(FileText(target + "/Talvine.ini"), ini);
  EXPECT_EQ(Mode(target + "/Talvine.ini"), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/logs"));
  EXPECT_TRUE(std::filesystem::is_directory(target + "/keys"));

  // Nothing already there is replaced.
  std::ofstream(target + "/Talvine.ini") << "mine";
  r = RunTalvine({"-store-export", target}, home.path(), "secret 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Kept " + target + "/Talvine.ini"), std::string::npos) << r.output;
  EXPECT_EQ(FileText(target + "/Talvine.ini"), "mine");
}

// A store with keys in it: the configuration, keys/k and keys/k.pub.
void MakeStoreWithKeys(const std::string& home) {
  ASSERT_EQ(RunTalvine({"-store-init"}, home, "right\nright\n").exit_code, 0);
  const auto r = RunTalvine({"-keygen", "-t", "ed25519", "-f", "k", "-N", "", "-C", "me", "-u", "me"}, home, "right\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

TEST(StoreCommandTest, ExportIntoADirectoryHoldingSomeFilesWritesAllTheOthers) {
  TTempDir home, out;
  MakeStoreWithKeys(home.path());
  const std::string target = out.path() + "/export";
  std::filesystem::create_directories(target + "/keys");
  std::ofstream(target + "/keys/k.pub") << "kept";
  const auto r = RunTalvine({"-store-export", target}, home.path(), "right\n");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("Kept " + target + "/keys/k.pub"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 of its files or directories were not written"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Kept " + target + "/Talvine.ini"), std::string::npos) << r.output;
  EXPECT_EQ(FileText(target + "/keys/k.pub"), "kept");
  EXPECT_EQ(FileText(target + "/Talvine.ini"), FileText(home.path() + "/Talvine.ini"));
  EXPECT_NE(FileText(target + "/keys/k").find("PRIVATE KEY"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/logs"));
}

TEST(StoreCommandTest, ExportOfADamagedDirectoryBlockFailsWithTheReason) {
  TTempDir home, out;
  MakeStoreWithKeys(home.path());
  // 64 bytes of the root directory (block 2) overwritten where its second
  // entry, "keys", lies.
  {
    std::fstream file(home.path() + "/Talvine.sge", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(2 * 4096 + 56 + 88);
    file.write(std::string(64, '\x5a').data(), 64);
  }
  const std::string target = out.path() + "/export";
  const auto r = RunTalvine({"-store-export", target}, home.path(), "right\n");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("The encrypted store is damaged at block 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("is not written out whole to " + target), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("The encrypted store is written out"), std::string::npos) << r.output;
}

TEST(StoreCommandTest, InitRefusesPasswordsThatAreEmptyOrDiffer) {
  for (const char* input : {"one\ntwo\n", "\n\n", ""}) {
    TTempDir home;
    const auto r = RunTalvine({"-store-init"}, home.path(), input);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Talvine.sge")) << input;
  }
}

TEST(StoreCommandTest, ExportNeedsTheStoreAndItsPassword) {
  TTempDir home, out;
  auto r = RunTalvine({"-store-export", out.path() + "/x"}, home.path(), "pw\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("There is no encrypted store"), std::string::npos) << r.output;

  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  r = RunTalvine({"-store-export", out.path() + "/x"}, home.path(), "wrong\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Cannot decrypt block 0"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out.path() + "/x"));

  r = RunTalvine({"-store-export"}, home.path(), "right\n");
  EXPECT_EQ(r.exit_code, 1);
}

// With a store in the home, start-up asks its password and takes the
// configuration from it, not from the home's file.
TEST(StoreCommandTest, AStoreInTheHomeIsOpenedAndItsConfigurationRead) {
  TTempDir home;
  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  // A home file the reader would refuse: only the store's copy may be read.
  std::ofstream(home.path() + "/Talvine.ini") << "NO_SUCH_KEYWORD = 1\n";

  auto r = RunTalvine({}, home.path(), "right\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Password of the encrypted store"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("NO_SUCH_KEYWORD"), std::string::npos) << r.output;
  // It got as far as the terminal check, past the configuration.
  EXPECT_NE(r.output.find("interactive mode needs a terminal"), std::string::npos) << r.output;

  // A "-cfg=" file turns storage mode off: no password is asked.
  const std::string cfg = home.path() + "/other.ini";
  std::ofstream(cfg) << "NO_SUCH_KEYWORD = 1\n";
  r = RunTalvine({"-cfg=" + cfg}, home.path(), "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output.find("Password of the encrypted store"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("NO_SUCH_KEYWORD"), std::string::npos) << r.output;
}

TEST(StoreCommandTest, StartEndsAfterThreeWrongPasswordsOrWithNoAnswer) {
  TTempDir home;
  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  auto r = RunTalvine({}, home.path(), "one\ntwo\nthree\nright\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Cannot open the encrypted store: Cannot decrypt block 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("could not be opened in three attempts"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("interactive mode"), std::string::npos) << r.output;

  // The right one on the last attempt is enough.
  r = RunTalvine({}, home.path(), "one\ntwo\nright\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("interactive mode needs a terminal"), std::string::npos) << r.output;

  // No one to answer: a clear error at once, never a wait.
  r = RunTalvine({}, home.path(), "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("The input ended before the question was answered"), std::string::npos) << r.output;
}

// In storage mode the key tool's files go into the store's "keys"
// directory, and come back out through -store-export as keys OpenSSH reads.
TEST(StoreCommandTest, KeyToolWritesItsKeysIntoTheStore) {
  TTempDir home, work, out;
  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  auto r = RunTalvine({"-keygen", "-t", "ed25519", "-f", "mykey", "-N", "", "-C", "me", "-u", "me"}, home.path(),
                      "right\n", work.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("saved in /keys/mykey."), std::string::npos) << r.output;
  for (const std::string& dir : {home.path(), home.path() + "/keys", work.path()})
    EXPECT_FALSE(std::filesystem::exists(dir + "/mykey")) << dir;

  // The tool reads it back from the store; a name the store lacks is missing.
  r = RunTalvine({"-keygen", "-y", "-f", "mykey", "-u", "me"}, home.path(), "right\n", work.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t at = r.output.find("ssh-ed25519 ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  r = RunTalvine({"-keygen", "-y", "-f", "other", "-u", "me"}, home.path(), "right\n", work.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("/keys/other: No such file or directory"), std::string::npos) << r.output;

  const std::string target = out.path() + "/export";
  ASSERT_EQ(RunTalvine({"-store-export", target}, home.path(), "right\n").exit_code, 0);
  EXPECT_EQ(Mode(target + "/keys/mykey"), 0600u);
  EXPECT_EQ(FileText(target + "/keys/mykey.pub"), line + " me\n");
  const std::string derived = out.path() + "/derived.pub";
  ASSERT_EQ(std::system(("ssh-keygen -y -f " + target + "/keys/mykey > " + derived).c_str()), 0);
  EXPECT_EQ(FileText(derived), line + " me\n");
}

}  // namespace
}  // namespace talvine
