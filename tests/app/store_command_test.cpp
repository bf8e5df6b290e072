// -store-init and -store-export, run as a user would from a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  r = RunTalvine({"-store-export", target}, home.path(), "secret 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Cannot write " + target + "/Talvine.ini"), std::string::npos) << r.output;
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

}  // namespace
}  // namespace talvine
