#include "app/startup_config.h"

#include <cstdio>

#include "foundation/exception.h"

namespace talvine {

void PrepareDefaultHost() {}

void ReadStartupConfiguration(TArguments& args, TStartupOptions& options) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].compare(0, 5, "-cfg=") != 0) continue;
    const std::string path = args[i].substr(5);
    args[i].clear();
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      std::fclose(f);
    } else {
      RaiseError("Specified config file: \"%s\" not found.", path.c_str());
    }
    options.config_file_name = path;
  }
}

}  // namespace talvine
