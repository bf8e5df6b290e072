// Errors that the user reads travel as one exception type carrying the
// finished text; the raising helpers format, wrap and throw.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace talvine {

class TException : public std::exception {
 public:
  explicit TException(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }

  std::string text;
};

// Ends the program normally, without a message and without waiting.
class TCloseException {};

// Abandons a malformed Telnet command sequence; never leaves the Telnet layer.
class TIACException {};

// The column at which exception texts are wrapped; the entry routine sets it
// to the main screen's width once the console exists.
int MessageWidth();
void SetMessageWidth(int width);

// Word-wraps `text` to `width` columns at single blanks; words longer than
// the width are never split and trailing blanks are kept.
std::string WrapText(const std::string& text, int width);

// printf into a string; used by the helpers and by callers that build texts.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

[[noreturn]] void RaiseError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The formatted text, a blank and the system's description of errno.
[[noreturn]] void RaiseSystemError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%s %s" of the formatted text and strerror(errno).
[[noreturn]] void RaiseErrnoError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to a caught exception's text (no separator).
void AppendToError(TException& exception, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace talvine
