/*
 * Prepares the process and then hands it to exactly one mode. TalvineMain copies the arguments and
 * loads the message catalogue. It makes user paths absolute against the directory the user started
 * in, then enters the program home. After that it shows help, opens storage if wanted and reads
 * the startup configuration. RunModes checks the flags in a fixed order and runs the first one
 * present: store init, upgrade, import, export, key tool, "-X=" import, scp, and otherwise
 * interactive mode. Failures before a mode starts print the exception and wait for Enter.
 */
#include "app/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/interactive.h"
#include "app/startup_config.h"
#include "app/storage_opening.h"
#include "app/store_commands.h"
#include "config/global_config.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "keygen/keygen_main.h"
#include "platform/home.h"
#include "transfer/scp_session.h"

namespace talvine {

namespace {

void PrintException(const TException& e) {
  std::printf("Exception.\r\n%s\n", e.text.c_str());
  std::fflush(stdout);
}

// Builds each key by formatting pattern with the number and prints its help text. For example,
// "SCP_HELP_%02d" with 7 gives "SCP_HELP_07"; numbers listed in skip are left out.
void PrintNumberedHelp(const char* pattern, int first, int last, std::initializer_list<int> skip = {}) {
  for (int i = first; i <= last; ++i) {
    bool skipped = false;
    for (int s : skip) skipped |= s == i;
    if (skipped) continue;
    char key[64];
    std::snprintf(key, sizeof key, pattern, i);
    std::printf("%s\n", HelpText(key));
  }
  std::fflush(stdout);
}

int RunModes(TArguments& args, const TStartupOptions& options, const std::string& start_dir) {
  // The checks run in order, so with several mode flags the first one here wins.
  if (FindArgument(args, "-store-init", 0) >= 0) return StoreInitMain(options.home);
  if (FindArgument(args, "-store-upgrade", 0) >= 0) return StoreUpgradeMain(options.home);
  const int store_import = FindArgument(args, "-store-import", 0);
  if (store_import >= 0) {
    std::vector<std::string> files;
    // Every argument after the flag counts as a file, resolved against the start directory.
    for (size_t i = static_cast<size_t>(store_import) + 1; i < args.size(); ++i)
      files.push_back(AbsolutePath(ExpandUserHome(args[i]), start_dir));
    if (files.empty()) {
      std::printf("Talvine: -store-import needs the files to copy into the store.\n");
      std::fflush(stdout);
      return 1;
    }
    return StoreImportMain(options.home, files);
  }
  const int store_export = FindArgument(args, "-store-export", 0);
  if (store_export >= 0) {
    // The flag must be followed by one more argument, the target directory.
    if (static_cast<size_t>(store_export) + 1 >= args.size()) {
      std::printf("Talvine: -store-export needs the directory to write the store's files to.\n");
      std::fflush(stdout);
      return 1;
    }
    return StoreExportMain(options.home, AbsolutePath(ExpandUserHome(args[store_export + 1]), start_dir));
  }
  // Key generation: the tool gets "-keygen" and everything after it.
  const int keygen = FindArgument(args, "-keygen", 0);
  if (keygen >= 0) return KeygenMain(TArguments(args.begin() + keygen, args.end()), start_dir);
  // The file named with "-X=" is the user's, relative to where they started us.
  const int import = FindArgumentPrefix(args, "-X=");
  if (import >= 0) return KeygenImport(AbsolutePath(ExpandUserHome(args[import].substr(3)), start_dir));
  if (FindArgument(args, "-scp", 0) >= 0) {
    // Two arguments means only the program name and "-scp", so usage help is printed instead.
    if (args.size() == 2) {
      PrintNumberedHelp("SCP_HELP_%02d", 1, 15, {7, 8, 10});
      return 1;
    }
    return RunScpCommand(args, start_dir);
  }
  // Both standard input and standard output must be terminals, otherwise the run ends with 1.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::printf("Talvine: interactive mode needs a terminal on standard input and output.\n");
    std::fflush(stdout);
    return 1;
  }
  RunInteractive(args, options);
}

}  // namespace

void PressEnterPrompt() {
  std::printf("Press Enter to close.\n");
  std::fflush(stdout);
  char line[33];
  // The line's text is not used; only its arrival or end of input matters.
  if (!std::fgets(line, sizeof line, stdin)) return;
}

int TalvineMain(int argc, char** argv) {
  TArguments args(argv, argv + argc);
  // args was copied first, so it holds the original strings whatever this call does to argv.
  HideCommandLinePasswords(argc, argv);
  // Writes to a closed pipe or socket are errors to report, not a reason to die.
  signal(SIGPIPE, SIG_IGN);

  try {
    // Failures here are reported with plain printf, and the run ends with 1 after Enter.
    LoadCatalogue("TAEng.lng");
  } catch (const TException& e) {
    PrintException(e);
    PressEnterPrompt();
    return 1;
  } catch (...) {
    std::printf("Unknown C++ exception.\n");
    PressEnterPrompt();
    return 1;
  }

  // An empty argv gets a program name, so index 0 is always a name and scans from 1 hold.
  if (args.empty()) args.push_back("talvine");
  NormaliseArguments(args);
  TStartupOptions options;
  options.show_logo = !WantsNoLogo(args);

  // Relative "-cfg=" names and the copy command's local paths are relative
  // to where the user started us.
  std::string start_dir;
  try {
    start_dir = CurrentDirectory();
    // This must happen before EnterProgramHome, after which the current directory is read as the
    // program home.
    for (size_t i = 1; i < args.size(); ++i)
      if (args[i].compare(0, 5, "-cfg=") == 0)
        args[i] = "-cfg=" + AbsolutePath(ExpandUserHome(args[i].substr(5)), start_dir);
    options.home = EnterProgramHome();
    // ZModem receives where the user started us, never into the home.
    GlobalConfig().start_directory = start_dir;
    GlobalConfig().program_home = CurrentDirectory();
    PrepareDefaultHost();
  } catch (const TException& e) {
    PrintException(e);
    PressEnterPrompt();
    return 1;
  }

  // Help is printed after the home is set up but before storage or configuration are touched.
  if (WantsHelp(args)) {
    PrintNumberedHelp("HELP_%02d", 1, 27);
    return 0;
  }

  // A failed open ends the run with 1 without a message here.
  if (StorageModeWanted(args, options.home) && !OpenStorage(options.home)) return 1;

  try {
    ReadStartupConfiguration(args, options);
  } catch (const TException& e) {
    PrintException(e);
    PressEnterPrompt();
    return 1;
  } catch (const TCloseException&) {
    return 0;
  } catch (...) {
    std::printf("Unknown C++ exception.\n");
    PressEnterPrompt();
    return 1;
  }

  // The options reach the mode only after the configuration has filled them.
  return RunModes(args, options, start_dir);
}

}  // namespace talvine
