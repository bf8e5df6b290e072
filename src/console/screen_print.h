// Formatted text on one screen, written under that screen's lock so that no
// other thread's output interleaves.
#pragma once

#include "console/console.h"
#include "foundation/messages.h"

namespace talvine {

// Formats into a 1024-byte buffer (longer texts are cut there) and writes
// the characters to the screen.
void ScreenPrintf(TConsole& console, int screen, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The catalogue text of `key` as the format, then "\r\n".
void ScreenPrintMessage(TConsole& console, int screen, const char* key, ...);

}  // namespace talvine

// ScreenPrintMessage with the key checked against the catalogue at build
// time, like RAISE_MSG.
#define SCREEN_PRINT_MSG(CONSOLE, SCREEN, KEY, ...)            \
  (CHECK_MSG_ARGS(KEY __VA_OPT__(, ) __VA_ARGS__),             \
   ::talvine::ScreenPrintMessage(CONSOLE, SCREEN, #KEY __VA_OPT__(, ) __VA_ARGS__))
