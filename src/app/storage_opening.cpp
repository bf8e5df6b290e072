/*
 * Decides at start whether to run in storage mode and opens the store in the program home.
 * StorageModeWanted only looks at the arguments and checks that the store file exists. OpenStorage
 * then asks for the password, opens the store and makes its logs and keys directories. It also
 * sets GlobalConfig().storage_mode, which ReadStartupConfiguration checks to read Talvine.ini from
 * the store.
 */
#include "app/storage_opening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/store_commands.h"
#include "app/store_prompt.h"
#include "config/global_config.h"
#include "foundation/messages.h"
#include "store/process_store.h"
#include "store/store_key_files.h"

namespace talvine {

namespace {

constexpr int kPasswordAttempts = 3;

void PrintText(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool StorageModeWanted(const TArguments& args, const std::string& home) {
  for (const char* command : {"-store-init", "-store-export", "-store-upgrade", "-store-import"})
    if (FindArgument(args, command, 0) >= 0) return false;
  if (FindArgumentPrefix(args, "-cfg=") >= 0) return false;
  struct stat info {};
  // Only existence is checked here; a wrong password or a damaged file shows up in OpenStorage.
  return ::stat((home + "/" + kStoreFileName).c_str(), &info) == 0;
}

bool OpenStorage(const std::string& home) {
  TEncryptedStore& store = ProcessStore();
  for (int attempt = 0; attempt < kPasswordAttempts; ++attempt) {
    SshSecret password;
    try {
      password = AskStorePassword(MSG(OPEN_STORAGE_PASSWORD));
    } catch (const TException& e) {
      // No one to answer: fail now rather than wait.
      PrintText(FORMAT_MSG(OPEN_STORAGE_ERROR_BAD_PASSWORD, e.text.c_str()));
      return false;
    }
    try {
      // A failed Open, or a failure while making the directories, closes the store and uses up one
      // of the attempts.
      store.Open(home + "/" + kStoreFileName, password.Text());
      store.MakeDirectories("/logs");
      store.MakeDirectories("/keys");
      // Storage mode is switched on only once the store is open and its directories exist, so a
      // failed attempt leaves storage_mode as it was.
      GlobalConfig().storage_mode = true;
      UseStoreForKeyFiles();
      if (store.FormatVersion() == 1) TellOnTerminal(MSG(STORE_UPGRADE_HINT));
      return true;
    } catch (const TException& e) {
      store.Close();
      PrintText(FORMAT_MSG(OPEN_STORAGE_ERROR_BAD_PASSWORD, e.text.c_str()));
    }
  }
  PrintText(MSG(OPEN_STORAGE_ERROR_BAD_PASSWORD_ALL));
  // The message asks for Enter; an input that has ended ends the wait too.
  char line[33];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return false;
}

}  // namespace talvine
