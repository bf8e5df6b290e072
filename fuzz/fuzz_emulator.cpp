// The termcap emulator fed arbitrary host output with the shipped terminal
// descriptions: the input's first bytes choose the terminal, the screen
// size, the options and how reads are cut (an ESC may end every read); the
// rest is the stream, followed by a few keys. Nothing may crash, hang or
// move the cursor off the screen.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/host_config.h"
#include "console/memory_console.h"
#include "terminal/termcap_emulator.h"

using namespace talvine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const char* kTerminals[] = {"cons25r", "cons25", "xterm", "linux", "vt100", "vt220"};
  static const std::string kIni = std::string(TALVINE_SOURCE_DIR) + "/data/termcap.ini";
  const uint8_t choice = data[0], cut = data[1], flags = data[2], shape = data[3];
  data += 4;
  size -= 4;

  const int columns = 1 + shape % 100, rows = 1 + (shape >> 4) % 30;
  TMemoryConsole console(columns, rows);
  console.SetNewScreenSize(columns, rows);
  const int screen = console.AllocScreen();
  if (flags & 1) console.ActivateScreen(screen);
  THostConfig options;
  options.SetOption("TERM", kTerminals[choice % 6]);
  options.SetOption("TERMCAP", kIni);
  options.SetOption("IMPLICIT_CR", flags & 2 ? "1" : "0");
  TTermcapEmulator emulator(console, options, screen);

  // Reads of 1 to 64 bytes, or the whole stream at once.
  const size_t piece = cut == 0 ? size + 1 : 1 + cut % 64;
  const bool escape_at_end = flags & 4;
  for (size_t p = 0; p < size; p += piece) {
    std::string read(reinterpret_cast<const char*>(data + p), std::min(piece, size - p));
    if (escape_at_end) read += '\x1b';
    emulator.ProcessInput(reinterpret_cast<const uint8_t*>(read.data()), read.size());
    TConsoleScreen& target = console.Screen(screen);
    if (target.CursorX() < 0 || target.CursorX() >= columns || target.CursorY() < 0 ||
        target.CursorY() >= rows)
      std::abort();
  }
  // Keys named by the last bytes, with every modifier combination.
  for (size_t i = size > 8 ? size - 8 : 0; i < size; ++i) {
    TInputRecord key = MakeKeyRecord(uint16_t(data[i] % 128), uint8_t(data[i] * 7), data[i] & 0x3F);
    TranslateKeyCode(key);
    emulator.ProcessKey(key);
  }
  uint8_t out[64];
  while (emulator.GetOutput(out, sizeof out) > 0) {
  }
  return 0;
}
