/*
 * Keeps the forwarding log in a bounded deque behind one mutex, both created on first use.
 * ForwardLog formats and timestamps a line, writes it to the section's file when its log type is
 * full, then appends it; AppendForwardLogText appends raw text and ForwardLogLines copies the
 * tail.
 */
#include "forward/forward_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "config/host_config.h"
#include "link/session_log.h"

namespace talvine {

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<std::string>& LogLines() {
  static std::deque<std::string> lines;
  return lines;
}

void AppendLocked(std::string text) {
  std::deque<std::string>& lines = LogLines();
  lines.push_back(std::move(text));
  while (lines.size() > kForwardLogLimit) lines.pop_front();
}

// Opened for every line, so the file may be moved away meanwhile; what it
// records is the user's business alone.
void WriteToLogFile(const THostConfig& host, const std::string& line) {
  if (host.LogType() != kLogFull) return;
  const std::string text = line + "\n";
  AppendToLogFile(host.LogFile(), text.data(), text.size());
}

}  // namespace

void ForwardLog(const THostConfig& host, const char* format, ...) {
  char message[16384];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 16383 characters rather than overrunning the buffer.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " " + host.Name() + ": " + message;
  // The file write and the append share the lock, so the file and memory get lines in the same
  // order.
  std::lock_guard<std::mutex> guard(LogMutex());
  WriteToLogFile(host, line);
  AppendLocked(line);
}

void AppendForwardLogText(const std::string& text) {
  std::lock_guard<std::mutex> guard(LogMutex());
  AppendLocked(text);
}

std::vector<std::string> ForwardLogLines(size_t count) {
  std::lock_guard<std::mutex> guard(LogMutex());
  const std::deque<std::string>& lines = LogLines();
  // With 10 lines and count 3, skip is 7 and the last three are copied; a count of 0 or of at
  // least the size copies all.
  const size_t skip = count == 0 || count >= lines.size() ? 0 : lines.size() - count;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
}

void ClearForwardLog() {
  std::lock_guard<std::mutex> guard(LogMutex());
  LogLines().clear();
}

}  // namespace talvine
