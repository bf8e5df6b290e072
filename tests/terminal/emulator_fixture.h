// A memory console screen with a termcap emulator on it, fed byte strings.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "config/host_config.h"
#include "console/memory_console.h"
#include "foundation/catalogue.h"
#include "terminal/termcap_emulator.h"

namespace talvine {

// A termcap file of the test's own, removed afterwards.
class EmulatorTermcapFile {
 public:
  // mkstemp creates a uniquely named empty file by filling in the XXXXXX of name; the descriptor
  // is closed at once, and the text is written again through the path in binary mode, so the bytes
  // land unchanged.
  explicit EmulatorTermcapFile(const std::string& text) {
    char name[] = "/tmp/talvine-emulator-XXXXXX";
    close(mkstemp(name));
    path = name;
    std::ofstream(path, std::ios::binary) << text;
  }
  // The file is removed on destruction; with copying deleted, only one object ever removes a given
  // path.
  ~EmulatorTermcapFile() { std::remove(path.c_str()); }
  EmulatorTermcapFile(const EmulatorTermcapFile&) = delete;
  EmulatorTermcapFile& operator=(const EmulatorTermcapFile&) = delete;
  std::string path;
};

// What a shell command writes on its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  // If popen fails, the result is an empty string; otherwise reading goes on until fread returns
  // 0.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline const std::string& ShippedTermcap() {
  // The path is built once, on the first call, from the TALVINE_SOURCE_DIR macro.
  static const std::string path = std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini";
  return path;
}

template <class Emulator = TTermcapEmulator>
class EmulatorHarness {
 public:
  // Bytes pass unrecoded unless the test sets the tables itself.
  EmulatorHarness(int columns, int rows) : console(columns, rows) {
    LoadCatalogue("TAEng.lng");
    // The size is set before AllocScreen so the new screen gets columns by rows.
    console.SetNewScreenSize(columns, rows);
    screen_index = console.AllocScreen();
    console.ActivateScreen(screen_index);
    for (const char* option : {"INCOMING_RECODE_TABLE", "OUTGOING_RECODE_TABLE"}) options.SetOption(option, "null");
    for (const char* option : {"INCOMING_RECODE_TABLE_LOW", "OUTGOING_RECODE_TABLE_LOW"})
      options.SetOption(option, "null_low");
  }

  void Start(const std::string& term, const std::string& file) {
    options.SetOption("TERM", term);
    options.SetOption("TERMCAP", file);
    // Each call builds a new emulator and drops the previous one; TERM and TERMCAP are set first
    // because the emulator is given these options.
    emulator = std::make_unique<Emulator>(console, options, screen_index);
  }

  void Feed(const std::string& bytes) {
    // Start must come first, since emulator is null before it.
    emulator->ProcessInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  TConsoleScreen& screen() { return console.Screen(screen_index); }
  std::string Row(int y) { return screen().RowText(y); }
  // The row without its trailing blanks.
  std::string Text(int y) {
    std::string row = Row(y);
    // On an all-blank row, find_last_not_of gives npos; npos + 1 wraps to 0, so the whole row is
    // erased and the result is "".
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }
  uint16_t Attr(int x, int y) { return ConsoleAttribute(screen().Cell(x, y)); }
  std::string Output() {
    std::string out(emulator->PendingOutput(), '\0');
    // The buffer is sized to the pending count, then cut to what GetOutput actually copied, which
    // drains the queue.
    out.resize(emulator->GetOutput(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
  }

  TMemoryConsole console;
  int screen_index;
  THostConfig options;
  std::unique_ptr<Emulator> emulator;
};

}  // namespace talvine
