// Known-hosts files: host patterns, looking a host's key up, appending and
// replacing lines, and the host-key check the key exchanges call.
#pragma once

#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

struct SshContext;

enum SshHostStatus { kHostKnown = 0, kHostNew = 1, kHostChanged = 2 };

// 1 a pattern matches, -1 a negated pattern matches, 0 none does.
int MatchHostPatterns(const std::string& host, const std::string& patterns);
bool MatchPattern(const char* text, const char* pattern);

// `line` gets the number of the line that decided (0 when none).
int CheckHostInFile(const std::string& file, const std::string& host, const SshKey* key, int* line);
bool AddHostToFile(const std::string& file, const std::string& host, const SshKey& key);
bool ReplaceHostInFile(const std::string& file, const std::string& host, const SshKey& key);

// Asks the user about new and changed keys; raises when one is refused.
void CheckHostKey(SshContext& context, const std::string& host, const SshKey& key, const std::string& fileName);

}  // namespace talvine
