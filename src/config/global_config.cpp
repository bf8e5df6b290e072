/*
 * Holds the single process configuration. Reset restores the built-in tables and a lone "default"
 * record, and StoreConsoleSize spreads one clamped console size to every slot.
 */
#include "config/global_config.h"

#include <algorithm>

namespace talvine {

TGlobalConfig::TGlobalConfig() { Reset(); }

void TGlobalConfig::Reset() {
  recode_tables = BuiltInRecodeTables();
  storage_mode = false;
  menu_shadow = false;
  directory_options_enabled = false;
  start_directory.clear();
  program_home.clear();
  history.clear();
  host_count = 1;
  // Every slot is cleared, used or not, so records from a previous load cannot survive into the
  // next.
  hosts.fill(THostConfig());
  hosts[0].SetName("default");
  hosts[0].SetLockHistory(false);
}

THostConfig* TGlobalConfig::FindHost(const std::string& name) {
  for (int i = host_count - 1; i >= 0; --i)
    if (hosts[i].Name() == name) return &hosts[i];
  return nullptr;
}

void TGlobalConfig::AddToHistory(const std::string& host) {
  if (!history.empty() && history.front() == host) return;
  history.insert(history.begin(), host);
}

void TGlobalConfig::StoreConsoleSize(int console_columns, int console_rows) {
  int columns = hosts[0].ConsoleSizeX();
  int rows = hosts[0].ConsoleSizeY();
  // A negative configured size takes the console's: -1 columns on a 200-column console gives 200,
  // while a configured 60 is clamped up to 80.
  if (columns < 0) columns = console_columns;
  if (rows < 0) rows = console_rows;
  columns = std::clamp(columns, 80, 1024);
  rows = std::clamp(rows, 10, 1024);
  for (THostConfig& host : hosts) host.SetConsoleSize(columns, rows);
}

TGlobalConfig& GlobalConfig() {
  static TGlobalConfig config;
  return config;
}

int& ConfigLineCounter() {
  static int counter = 0;
  return counter;
}

}  // namespace talvine
