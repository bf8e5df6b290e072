// -store-init and -store-export, run as a user would from a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"
#include "store/encrypted_store.h"
#include "store/store_create.h"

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

// The same tree in a store of the first format, made through the store.
void MakeFirstFormatStoreWithKeys(const std::string& home) {
  const std::string store = home + "/Talvine.sge";
  CreateFirstVersionStoreFile(store, "right");
  TEncryptedStore old;
  old.Open(store, "right");
  old.MakeDirectories("/logs");
  old.MakeDirectories("/keys");
  for (const char* path : {"/Talvine.ini", "/keys/k", "/keys/k.pub"}) {
    const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
    old.CreateFile(old.ResolveDirectory(std::string(path).substr(0, std::string(path).rfind('/') + 1)), name);
    StoreFile file = old.OpenFile(path);
    old.WriteFile(file, "text\n", 5);
    old.CloseFile(file);
  }
}

// 64 bytes of the root directory (block 2) overwritten where its second
// entry, "keys", lies: in the first format the entry checks find it, in the
// second the block's seal.
TEST(StoreCommandTest, ExportOfADamagedDirectoryBlockFailsWithTheReason) {
  struct Case {
    const char* what;
    void (*make)(const std::string&);
    size_t rootEntries;  // where the root's entries begin in the file
  } cases[] = {
      {"first format", MakeFirstFormatStoreWithKeys, 2 * 4096 + 56},
      {"second format", MakeStoreWithKeys, 256 + 2 * 4124 + 12 + 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir home, out;
    c.make(home.path());
    {
      std::fstream file(home.path() + "/Talvine.sge", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(c.rootEntries + 88));
      file.write(std::string(64, '\x5a').data(), 64);
    }
    const std::string target = out.path() + "/export";
    const auto r = RunTalvine({"-store-export", target}, home.path(), "right\n");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("The encrypted store is damaged at block 2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("is not written out whole to " + target), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("The encrypted store is written out"), std::string::npos) << r.output;
  }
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
  EXPECT_NE(r.output.find("The password does not open the encrypted store."), std::string::npos) << r.output;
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
  EXPECT_NE(r.output.find("Cannot open the encrypted store: The password does not open the encrypted store."),
            std::string::npos)
      << r.output;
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

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// -store-init writes the second format; it asks before it removes the plain
// configuration it copied, and keeps it unless told yes.
TEST(StoreCommandTest, InitMakesTheSecondFormatAndAsksAboutThePlainConfiguration) {
  for (const char* answer : {"", "n\n", "y\n", "yes\n"}) {
    SCOPED_TRACE(answer);
    TTempDir home;
    std::ofstream(home.path() + "/Talvine.ini") << "TERM = xterm\n";
    const auto r = RunTalvine({"-store-init"}, home.path(), std::string("pw 1\npw 1\n") + answer);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(StartsWith(FileText(home.path() + "/Talvine.sge"), "TLVNSGE2"));
    EXPECT_NE(r.output.find("The plain " + home.path() + "/Talvine.ini is still in the program home"), std::string::npos)
        << r.output;
    const bool removed = answer[0] == 'y';
    EXPECT_EQ(std::filesystem::exists(home.path() + "/Talvine.ini"), !removed);
    EXPECT_EQ(r.output.find("is removed") != std::string::npos, removed) << r.output;
  }
}

// Every store password prompt is on the terminal (here, without one, on
// standard error), never in what the program writes to standard output.
TEST(StoreCommandTest, StorePromptsStayOutOfStandardOutput) {
  TTempDir home;
  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  ASSERT_EQ(RunTalvine({"-keygen", "-t", "ed25519", "-f", "k", "-N", "", "-C", "me", "-u", "me"}, home.path(), "right\n")
                .exit_code,
            0);
  const auto r = RunTalvine({"-keygen", "-y", "-f", "k", "-u", "me"}, home.path(), "right\n", "", true);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_TRUE(StartsWith(r.output, "ssh-ed25519 ")) << r.output;
  EXPECT_EQ(r.output.find("Password"), std::string::npos) << r.output;
  EXPECT_NE(r.errors.find("Password of the encrypted store"), std::string::npos) << r.errors;
}

// -store-import moves an existing setup in: the configuration to the root,
// keys to keys/; a key already in the store is not replaced.
TEST(StoreCommandTest, ImportCopiesAConfigurationAndKeysIntoTheStore) {
  TTempDir home, files, out;
  ASSERT_EQ(RunTalvine({"-store-init"}, home.path(), "right\nright\n").exit_code, 0);
  std::ofstream(files.path() + "/Talvine.ini") << "TERM = vt100\n";
  std::ofstream(files.path() + "/id_test") << "private key";
  auto r = RunTalvine({"-store-import", "Talvine.ini", files.path() + "/id_test"}, home.path(), "right\n", files.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("as /keys/id_test"), std::string::npos) << r.output;
  // Again: the key is there already, a missing file cannot be read.
  r = RunTalvine({"-store-import", files.path() + "/id_test", files.path() + "/missing"}, home.path(), "right\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("/keys/id_test is in the encrypted store already"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Cannot read " + files.path() + "/missing"), std::string::npos) << r.output;
  ASSERT_EQ(RunTalvine({"-store-export", out.path() + "/x"}, home.path(), "right\n").exit_code, 0);
  EXPECT_EQ(FileText(out.path() + "/x/Talvine.ini"), "TERM = vt100\n");
  EXPECT_EQ(FileText(out.path() + "/x/keys/id_test"), "private key");
}

// A store made before the second format opens, says it can be upgraded,
// and -store-upgrade rewrites it with the same files.
TEST(StoreCommandTest, AFirstFormatStoreIsUpgradedInPlace) {
  TTempDir home, out;
  const std::string store = home.path() + "/Talvine.sge";
  CreateFirstVersionStoreFile(store, "old pw");
  {
    TEncryptedStore old;
    old.Open(store, "old pw");
    old.MakeDirectories("/keys");
    old.CreateFile(kStoreRootBlock, "Talvine.ini");
    StoreFile file = old.OpenFile("/Talvine.ini");
    old.WriteFile(file, "TERM = linux\n", 13);
    old.CloseFile(file);
  }
  auto r = RunTalvine({"-store-export", out.path() + "/before"}, home.path(), "old pw\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("talvine -store-upgrade"), std::string::npos) << r.output;
  r = RunTalvine({"-store-upgrade"}, home.path(), "old pw\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("is rewritten in the current format"), std::string::npos) << r.output;
  EXPECT_TRUE(StartsWith(FileText(store), "TLVNSGE2"));
  r = RunTalvine({"-store-export", out.path() + "/after"}, home.path(), "old pw\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("-store-upgrade"), std::string::npos) << r.output;
  EXPECT_EQ(FileText(out.path() + "/after/Talvine.ini"), "TERM = linux\n");
  EXPECT_TRUE(std::filesystem::is_directory(out.path() + "/after/keys"));
  r = RunTalvine({"-store-upgrade"}, home.path(), "old pw\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("has the current format already"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace talvine
