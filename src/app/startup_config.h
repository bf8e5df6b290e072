// The configuration phase of start-up: "-cfg=" files or Talvine.ini.
#pragma once

#include <string>

#include "app/command_line.h"

namespace talvine {

struct TStartupOptions {
  bool show_logo = true;
  std::string home;              // the program home, now the current directory
  std::string config_file_name;  // the last "-cfg=" file, else empty
};

// Gives the default host its key and log directories before any file is read.
void PrepareDefaultHost();

// Reads every "-cfg=" file in turn (blanking those arguments), or Talvine.ini
// when there is none. Raises TException with the text to show.
void ReadStartupConfiguration(TArguments& args, TStartupOptions& options);

}  // namespace talvine
