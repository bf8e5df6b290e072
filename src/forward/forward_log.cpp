#include "forward/forward_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "config/host_config.h"
#include "store/process_store.h"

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

void WriteToLogFile(const THostConfig& host, const std::string& line) {
  if (host.LogType() != kLogFull || host.LogFile().empty()) return;
  const std::string text = line + "\n";
  if (AppendToStoreLog(host.LogFile(), text.data(), text.size())) return;
  // Opened for every line, so the file may be moved away meanwhile; what
  // it records is the user's business alone.
  const int fd = open(host.LogFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) < 0) {
    // A log that cannot be written must not end the forwarding.
  }
  close(fd);
}

}  // namespace

void ForwardLog(const THostConfig& host, const char* format, ...) {
  char message[16384];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " " + host.Name() + ": " + message;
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
  const size_t skip = count == 0 || count >= lines.size() ? 0 : lines.size() - count;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
}

void ClearForwardLog() {
  std::lock_guard<std::mutex> guard(LogMutex());
  LogLines().clear();
}

}  // namespace talvine
