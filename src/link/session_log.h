// A host's session log (LOG_FILE = full:NAME): a commented header about
// the connection, the host's bytes exactly as received, and a footer. Each
// write opens the file for appending and closes it again, so the file is
// complete at all times. The file is the user's own (mode 0600): it holds
// everything the host sent. No password ever goes into it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/host_config.h"

namespace talvine {

struct TLogConnectionFacts {
  std::string serverVersion;   // what the server announced, SSH only
  std::string transferMethod;  // "scp" or "sftp" in the copy command, else empty
  std::string configFile;      // the "-cfg=" file, else empty
  std::vector<std::string> notes;  // what ~/.ssh/config had that was passed over
};

// Appends to the log file `path`, or to the store's log of that name in
// storage mode. The file is made with mode 0600, and an older file that
// others could read is set to 0600 before anything more goes into it.
// A log that cannot be written is skipped without a word.
void AppendToLogFile(const std::string& path, const void* data, size_t count);

void WriteLogHeader(const THostConfig& host, const TLogConnectionFacts& facts);
void LogReceived(const THostConfig& host, const void* bytes, size_t count);
void LogPrintf(const THostConfig& host, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLogFooter(const THostConfig& host);

}  // namespace talvine
