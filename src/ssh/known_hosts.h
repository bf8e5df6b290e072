// Known-hosts files: host patterns, looking a host's key up, appending and
// replacing lines, and the host-key check the key exchanges call.
#pragma once

#include <string>
#include <vector>

#include "ssh/ssh_key.h"

namespace talvine {

struct SshContext;

enum SshHostStatus { kHostKnown = 0, kHostNew = 1, kHostChanged = 2, kHostRevoked = 3 };

// 1 a pattern matches, -1 a negated pattern matches, 0 none does.
int MatchHostPatterns(const std::string& host, const std::string& patterns);
bool MatchPattern(const char* text, const char* pattern);

// The name a host's keys are stored under: the name itself on port 22 (so
// lines written before ports counted keep working there), "[name]:port" on
// any other port, as OpenSSH writes it.
std::string KnownHostName(const std::string& host, int port);

// Lines name hosts by patterns or by OpenSSH's hashed names ("|1|..."),
// with OpenSSH's markers: "@revoked" lines refuse their key (kHostRevoked,
// whatever other lines say), "@cert-authority" lines are skipped.
// Any stored SSH2 key of the host counts, whatever its type: a key other
// than every stored one is "changed". `line` gets the number of the line
// that decided (0 when none); `stored` the first stored key that differs.
// SSH1 keys are compared with the host's SSH1 keys only.
int CheckHostInFile(const std::string& file, const std::string& host, const SshKey* key, int* line,
                    SshKeyPtr* stored = nullptr);
// The SSH2 key types stored for the host, each once, in file order.
std::vector<int> HostKeyTypesInFile(const std::string& file, const std::string& host);
bool AddHostToFile(const std::string& file, const std::string& host, const SshKey& key);
bool ReplaceHostInFile(const std::string& file, const std::string& host, const SshKey& key);

// The known-hosts file of the connection: `fileName` in its directory.
std::string KnownHostsPath(const SshContext& context, const std::string& fileName);
// OpenSSH's files, read after our own: the user's, then the system's.
std::vector<std::string> OpenSshKnownHostsFiles();
// The SSH2 key types the connection's files store for the host: our own
// file's first, then those only OpenSSH's files name.
std::vector<int> KnownHostKeyTypes(const SshContext& context, const std::string& fileName, const std::string& host);
// Asks the user about new and changed keys; raises when one is refused or
// revoked. Accepted keys go into our own file.
// `host` is the stored name (KnownHostName).
void CheckHostKey(SshContext& context, const std::string& host, const SshKey& key, const std::string& fileName);

}  // namespace talvine
