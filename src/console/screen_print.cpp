/*
 * Formats printf-style arguments into a stack buffer and hands the result to one screen's
 * WriteText. The message variant takes its format from the catalogue and ends the line with CR LF.
 */
#include "console/screen_print.h"

#include <cstdarg>
#include <cstdio>

namespace talvine {

namespace {

void PrintV(TConsole& console, int screen, const char* format, va_list args) {
  char buffer[1024];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // A formatting error (negative result) or an empty text writes nothing.
  if (n <= 0) return;
  // vsnprintf reports the untruncated length, so the text is cut to the 1023 bytes the buffer
  // holds before its terminator; n = 1500 gives len = 1023.
  const size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  console.Screen(screen).WriteText(std::string_view(buffer, len));
}

}  // namespace

void ScreenPrintf(TConsole& console, int screen, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(console, screen, format, args);
  va_end(args);
}

void ScreenPrintMessage(TConsole& console, int screen, const char* key, ...) {
  va_list args;
  va_start(args, key);
  PrintV(console, screen, MessageText(key), args);
  va_end(args);
  console.Screen(screen).WriteText("\r\n");
}

}  // namespace talvine
