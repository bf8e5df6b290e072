// The configuration phase of start-up, seen from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "run_program.h"

namespace talvine {
namespace {

using testing::RunTalvine;
using testing::TTempDir;

// A parse error exits with code 1. The message gives the line number counted across all the files
// read and names the file that holds the error.
TEST(ConfigEntryTest, BrokenLineNamesTheLineAndTheFileAndEndsWithOne) {
  TTempDir home, files;
  const std::string first = files.path() + "/first.ini";
  const std::string second = files.path() + "/second.ini";
  std::ofstream(first) << "USER = me\n# two\n\nDEFINE_HOST h {\nTERM = vt100\n}\n";
  // The bad line is the third, because a blank line separates it from the TERM line.
  std::ofstream(second) << "TERM = xterm\n\nthis is not an option\n";

  const auto one = RunTalvine({"-cfg=" + second}, home.path());
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_EQ(one.output,
            "Exception.\r\nConfig error. At line 3:\r\n\"this is not an option\"\r\n"
            "Configuration file: " + second + "\nPress Enter to close.\n");

  // The second file's lines are counted after the first file's six.
  const auto two = RunTalvine({"-cfg=" + first, "somehost", "-cfg=" + second}, home.path());
  EXPECT_EQ(two.exit_code, 1);
  EXPECT_NE(two.output.find("Exception.\r\nConfig error. At line 9:\r\n"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("Configuration file: " + second + "\n"), std::string::npos) << two.output;
}

TEST(ConfigEntryTest, JunkInTheFileIsAnErrorNotACrash) {
  TTempDir home, files;
  const std::string junk = files.path() + "/junk.ini";
  std::ofstream(junk, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0{\n\xff\xfe", 16) << std::string(70000, 'A');
  const auto r = RunTalvine({"-cfg=" + junk}, home.path());
  EXPECT_EQ(r.exit_code, 1);
  // An rfind at position 0 checks that the output starts with this text.
  EXPECT_EQ(r.output.rfind("Exception.\r\nConfig error. At line 1:", 0), 0u) << r.output.substr(0, 200);
  EXPECT_NE(r.output.find("Configuration file: " + junk + "\n"), std::string::npos);
}

TEST(ConfigEntryTest, FreshHomeIsSeededWithAConfigurationThatLoads) {
  // A locale that is not UTF-8 keeps the built-in terminal type.
  setenv("LC_ALL", "C", 1);
  TTempDir home;
  const std::string ini = home.path() + "/Talvine.ini";
  // With no arguments and an empty home, the program seeds Talvine.ini, keys, logs and
  // termcap.ini.
  const auto first = RunTalvine({}, home.path());
  EXPECT_EQ(first.output.find("Exception"), std::string::npos) << first.output;
  ASSERT_TRUE(std::filesystem::exists(ini));
  struct stat info {};
  ASSERT_EQ(stat(ini.c_str(), &info), 0);
  // Only the owner may read or write the seeded file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/keys"));
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/logs"));
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/termcap.ini"));

  std::ifstream in(ini);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nTERM = cons25r\n"), std::string::npos);
  EXPECT_NE(text.find("\n# Default value - blowfish.\nSSH_CIPHER = blowfish\n"), std::string::npos);

  // A later start reads it like any configuration and leaves it alone.
  const auto second = RunTalvine({}, home.path());
  // Identical output shows that the second run takes the same path, and the comparison below shows
  // that the file was not rewritten.
  EXPECT_EQ(second.output, first.output);
  std::ifstream again(ini);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
}

TEST(ConfigEntryTest, HomeStartedWithAnotherConfigurationStillGetsTheTerminalDescriptions) {
  TTempDir home, elsewhere;
  const std::string cfg = elsewhere.path() + "/my.ini";
  std::ofstream(cfg) << "TERM = xterm\n";
  const auto r = RunTalvine({"-cfg=" + cfg}, home.path());
  EXPECT_EQ(r.output.find("Exception"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/termcap.ini"));
  // A start with -cfg still creates termcap.ini but does not seed Talvine.ini.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/Talvine.ini"));
}

TEST(ConfigEntryTest, AHostsOwnTalvineIniIsRead) {
  TTempDir home;
  std::ofstream(home.path() + "/Talvine.ini") << "ENABLE_BEEP = loud\n";
  const auto r = RunTalvine({}, home.path());
  EXPECT_EQ(r.exit_code, 1);
  // A value error names the option and the bad value on the same line as the line number.
  EXPECT_EQ(r.output,
            "Exception.\r\nConfig error. At line 1: option ENABLE_BEEP needs a number, not \"loud\".\r\n"
            "Configuration file: " + home.path() + "/Talvine.ini\nPress Enter to close.\n");
}

}  // namespace
}  // namespace talvine
