// The process-wide forwarding log: what every forwarding server and client
// did, newest last, shown by the "TCP forwarding" screen and written to a
// section's own log file when it keeps a full log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvine {

class THostConfig;

// Only the newest lines are kept, so a busy forward cannot fill memory.
constexpr size_t kForwardLogLimit = 10000;

// "%b %d %H:%M:%S SECTION: message"; also appended to the section's log
// file (created 0600) when its log type is full.
void ForwardLog(const THostConfig& host, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text as it is, without prefix and file (a server's exception).
void AppendForwardLogText(const std::string& text);
// A copy of the newest `count` lines (all with 0), oldest first.
std::vector<std::string> ForwardLogLines(size_t count = 0);
// Tests: starts from an empty log.
void ClearForwardLog();

}  // namespace talvine
