// The process-wide configuration: recode tables, host records ("default"
// first) and the line counter that every configuration message quotes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "config/recode.h"

namespace talvine {

class TGlobalConfig {
 public:
  static constexpr int kMaxHosts = 64;

  TGlobalConfig();
  // Records point at their parents inside `hosts`, so the holder never moves.
  TGlobalConfig(const TGlobalConfig&) = delete;
  TGlobalConfig& operator=(const TGlobalConfig&) = delete;

  // Back to the built-in state (tests and the fuzzer load many files).
  void Reset();

  THostConfig& DefaultHost() { return hosts[0]; }
  // The last record named exactly `name`, or none.
  THostConfig* FindHost(const std::string& name);
  // Newest first; an entry equal to the newest is not added again.
  void AddToHistory(const std::string& host);
  // Clamps a configured size (negative: the console's own) to 80..1024 by
  // 10..1024 and stores it into every record.
  void StoreConsoleSize(int console_columns, int console_rows);

  std::vector<TRecodeTable> recode_tables;
  bool storage_mode = false;
  bool menu_shadow = false;
  bool directory_options_enabled = false;
  // Set once at start-up: the directory the user started Talvine in, and
  // the program home it then made current (absolute paths; empty in tests
  // that do not set them, meaning the current directory).
  std::string start_directory;
  std::string program_home;
  std::vector<std::string> history;
  int host_count = 1;
  std::array<THostConfig, kMaxHosts> hosts;
};

// The one holder of the process.
TGlobalConfig& GlobalConfig();

// Lines read from every configuration source so far; never reset by loading.
int& ConfigLineCounter();

}  // namespace talvine
