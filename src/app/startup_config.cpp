#include "app/startup_config.h"

#include <cstdio>

#include "config/config_file.h"
#include "config/first_run.h"
#include "config/global_config.h"
#include "foundation/exception.h"
#include "store/process_store.h"

namespace talvine {

void PrepareDefaultHost() {
  TGlobalConfig& config = GlobalConfig();
  config.directory_options_enabled = true;
  config.DefaultHost().SetOption("KEY_DIRECTORY", "keys");
  config.DefaultHost().SetOption("LOG_DIRECTORY", "logs");
}

void ReadStartupConfiguration(TArguments& args, TStartupOptions& options) {
  const TGlobalConfig& config = GlobalConfig();
  bool read_any = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].compare(0, 5, "-cfg=") != 0) continue;
    const std::string path = args[i].substr(5);
    args[i].clear();
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      std::fclose(f);
    } else {
      RaiseError("Specified config file: \"%s\" not found.", path.c_str());
    }
    LoadConfigFile(path);
    options.config_file_name = path;
    read_any = true;
  }
  if (read_any) {
    SeedTermcap("");
    return;
  }
  if (config.storage_mode) {
    // The configuration lives in the store; the home's file is not read.
    // Read block by block so that a damaged store raises its own error
    // instead of ending the text early.
    TEncryptedStore& store = ProcessStore();
    StoreFile file = store.OpenFile("/Talvine.ini");
    std::string text;
    char buffer[kStoreBlockSize];
    while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) text.append(buffer, got);
    LoadConfigText(text, "Talvine.ini");
    SeedTermcap("");
    return;
  }
  // First run: start from a file that shows every option and its default.
  SeedProgramHome("Talvine.ini", LocaleIsUtf8());
  LoadConfigFile("Talvine.ini");
}

}  // namespace talvine
