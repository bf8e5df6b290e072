/*
 * Formats, wraps and throws the texts the user reads. Each Raise helper builds its text with
 * FormatTextV. RaiseError wraps the text to the process-wide message width, while the errno
 * variants append strerror and do not wrap. WrapText breaks at blanks and, for words containing
 * CRLF, measures only up to the first break and counts the column again from the last one.
 */
#include "foundation/exception.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace talvine {

namespace {
std::atomic<int> g_message_width{80};
}  // namespace

int MessageWidth() { return g_message_width.load(std::memory_order_relaxed); }
void SetMessageWidth(int width) { g_message_width.store(width, std::memory_order_relaxed); }

std::string WrapText(const std::string& text, int width) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  const std::string trailing(text.size() - end, ' ');

  std::string out;
  long column = 0;
  size_t start = 0;
  bool first = true;
  while (start <= end) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos || blank > end) blank = end;
    const std::string word = text.substr(start, blank - start);
    // A word holding a line break only has to fit up to the break.
    const size_t first_br = word.find("\r\n");
    const long fit = static_cast<long>(first_br == std::string::npos ? word.size() : first_br);
    // A break comes when the word, the current column and one blank would reach the width. For
    // example, width 10, column 5 and a 4-letter word give 4+5+1 = 10, so the line breaks. A first
    // word this long gets a leading CRLF.
    if (fit + column + 1 >= width) {
      out += "\r\n";
      column = 0;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    // After a line break inside the word the count restarts from the break.
    const size_t last_br = word.rfind("\r\n");
    column = last_br == std::string::npos ? column + static_cast<long>(word.size())
                                          : static_cast<long>(word.size() - last_br - 2);
    first = false;
    if (blank == end) break;
    start = blank + 1;
  }
  return out + trailing;
}

std::string FormatTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first call only measures the length. It uses a copy because vsnprintf consumes a va_list.
  // An n of 0 and a format error both give an empty string.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatTextV(format, args);
  va_end(args);
  return out;
}

void RaiseError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  throw TException(WrapText(text, MessageWidth()));
}

void RaiseSystemError(const char* format, ...) {
  // errno is saved before formatting, because vsnprintf may change it.
  const int saved = errno;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  text += ' ';
  // When errno is 0, the text simply ends in a blank.
  if (saved != 0) text += std::strerror(saved);
  throw TException(std::move(text));
}

void RaiseErrnoError(const char* format, ...) {
  const int saved = errno;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  throw TException(text + " " + std::strerror(saved));
}

void AppendToError(TException& exception, const char* format, ...) {
  va_list args;
  va_start(args, format);
  exception.text += FormatTextV(format, args);
  va_end(args);
}

}  // namespace talvine
