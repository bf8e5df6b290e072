/*
 * Runs the program as a child with a temporary home and checks its exit code and output. The cases
 * are the help switches, a missing or relative configuration name, the private home directory, the
 * scp help and a start without a terminal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.h"

namespace talvine {
namespace {

using testing::RunTalvine;
using testing::TTempDir;

// Only newline characters are counted, so a last line without one is not counted.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(EntryTest, EveryHelpSwitchPrintsTheHelpAndEndsWithoutReadingTheConfiguration) {
  for (const char* help : {"--help", "-help", "/?", "-h", "/h", "/help", "-?", "--?", "--h"}) {
    TTempDir home;
    // The help switch sits between a configuration that does not exist and -keygen. Help must win
    // over both, so the run exits 0 and no configuration is read or seeded.
    const auto r = RunTalvine({"-cfg=/nonexistent.ini", help, "-keygen"}, home.path());
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(CountLines(r.output), 27u) << help << "\n" << r.output;
    EXPECT_EQ(r.output.find("Exception"), std::string::npos) << help;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Talvine.ini")) << help;
  }
}

TEST(EntryTest, MissingConfigurationFileEndsWithTheNotFoundMessage) {
  TTempDir home;
  const auto r = RunTalvine({"-cfg=/nonexistent.ini", "somehost"}, home.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output,
            "Exception.\r\nSpecified config file: \"/nonexistent.ini\" not found.\n"
            "Press Enter to close.\n");
}

TEST(EntryTest, RelativeConfigurationNamesAreResolvedAgainstTheStartingDirectory) {
  TTempDir home, start;
  // start.path() is given as the starting directory, and the message must show the relative name
  // joined to it.
  const auto r = RunTalvine({"-cfg=missing.ini"}, home.path(), "\n", start.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("\"" + start.path() + "/missing.ini\""), std::string::npos) << r.output;
}

TEST(EntryTest, ProgramHomeIsCreatedPrivate) {
  TTempDir parent;
  const std::string home = parent.path() + "/home";
  RunTalvine({"--help"}, home);
  ASSERT_TRUE(std::filesystem::is_directory(home));
  const auto perms = std::filesystem::status(home).permissions();
  // Only the owner bits may be set, which is mode 0700.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(EntryTest, ScpAloneShowsItsHelpAndFails) {
  TTempDir home;
  const auto r = RunTalvine({"-scp"}, home.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(CountLines(r.output), 12u) << r.output;  // 15 lines less 7, 8 and 10
  EXPECT_NE(r.output.find("  -sftp "), std::string::npos) << r.output;
  // A password on the command line can be read by others until it is hidden.
  EXPECT_NE(r.output.find("-pw PASSWORD  password for a host without a section (others see it at start)"),
            std::string::npos)
      << r.output;
}

TEST(EntryTest, InteractiveModeWithoutATerminalSaysSoAndFails) {
  TTempDir home;
  const auto r = RunTalvine({}, home.path());
  EXPECT_EQ(r.exit_code, 1);
  // The output only has to mention the terminal, since the exact wording is not fixed here.
  EXPECT_NE(r.output.find("terminal"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace talvine
