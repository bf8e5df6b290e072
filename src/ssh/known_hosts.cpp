#include "ssh/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/messages.h"
#include "platform/home.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_context.h"

namespace talvine {

namespace {

constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxPattern = 1022;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

enum HostLineMarker { kMarkerNone, kMarkerRevoked, kMarkerCertAuthority, kMarkerUnknown };

// The marker, the pattern field of a host line and where the key text
// starts; false for blank and comment lines.
bool SplitHostLine(const std::string& line, std::string* patterns, size_t* keyStart, HostLineMarker* marker = nullptr) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#' || line[start] == '\r') return false;
  size_t end = line.find_first_of(" \t", start);
  HostLineMarker found = kMarkerNone;
  if (line[start] == '@') {
    const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    found = word == "@revoked" ? kMarkerRevoked : word == "@cert-authority" ? kMarkerCertAuthority : kMarkerUnknown;
    start = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
    if (start == std::string::npos) return false;
    end = line.find_first_of(" \t", start);
  }
  if (marker) *marker = found;
  *patterns = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  *keyStart = end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
  if (*keyStart == std::string::npos) *keyStart = line.size();
  return true;
}

// OpenSSH's hashed name "|1|SALT|HASH": HASH is HMAC-SHA1 of the name
// keyed with SALT, both base64. A malformed field matches nothing.
bool MatchHashedName(const std::string& host, const std::string& field) {
  constexpr size_t kSha1Length = 20;
  const size_t bar = field.find('|', 3);
  if (bar == std::string::npos) return false;
  const std::optional<std::string> salt = Base64Decode(std::string_view(field).substr(3, bar - 3));
  const std::optional<std::string> hash = Base64Decode(std::string_view(field).substr(bar + 1));
  if (!salt || !hash || salt->size() != kSha1Length || hash->size() != kSha1Length) return false;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const uint8_t*>(host.data()),
           host.size(), digest, &length) == nullptr ||
      length != kSha1Length)
    return false;
  return CRYPTO_memcmp(digest, hash->data(), kSha1Length) == 0;
}

// Whether a line's pattern field names the host: a hashed name (the host
// as written, then in lower case as OpenSSH stores it) or a pattern list.
bool LineNamesHost(const std::string& host, const std::string& patterns) {
  if (patterns.compare(0, 3, "|1|") == 0) return MatchHashedName(host, patterns) || MatchHashedName(Lower(host), patterns);
  return MatchHostPatterns(host, patterns) == 1;
}

bool ReadLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return true;
}

// Opens for appending with owner read/write permission when created.
FILE* OpenForAppend(const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}

bool WriteHostLine(FILE* f, const std::string& file, const std::string& host, const SshKey& key) {
  std::fputs(host.c_str(), f);
  std::fputc(' ', f);
  if (!KeyWrite(key, f)) RAISE_MSG(HOSTFILE_ERROR_ADD, file.c_str());
  return std::fputc('\n', f) != EOF;
}

bool IsYes(const std::string& answer) {
  return answer == "y" || answer == "yes" || answer == "Y" || answer == "YES";
}

}  // namespace

bool MatchPattern(const char* s, const char* p) {
  // Iterative glob with one backtrack point: linear in practice, no
  // recursion a long hostile pattern could exhaust.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || *p == *s) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

int MatchHostPatterns(const std::string& host, const std::string& patterns) {
  // Host names are not case-sensitive: the patterns are lowered, so the
  // host must be as well, or a name typed in capitals never matches.
  const std::string name = Lower(host);
  int result = 0;
  size_t pos = 0;
  while (pos <= patterns.size()) {
    size_t comma = patterns.find(',', pos);
    if (comma == std::string::npos) comma = patterns.size();
    std::string pattern = patterns.substr(pos, comma - pos);
    pos = comma + 1;
    if (pattern.size() > kMaxPattern) return 0;
    pattern = Lower(pattern);
    const bool negated = !pattern.empty() && pattern[0] == '!';
    if (negated) pattern.erase(0, 1);
    if (MatchPattern(name.c_str(), pattern.c_str())) {
      if (negated) return -1;
      result = 1;
    }
  }
  return result;
}

std::string KnownHostName(const std::string& host, int port) {
  if (port <= 0 || port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

int CheckHostInFile(const std::string& file, const std::string& host, const SshKey* key, int* line,
                    SshKeyPtr* stored) {
  if (key == nullptr) RAISE_MSG(HOSTFILE_ERROR_NO_KEY);
  if (line) *line = 0;
  if (stored) stored->reset();
  // An SSH2 key is held against the host's keys of every type: a man in the
  // middle offering another type than the stored one must not pass for a
  // first meeting.
  const int readAs = key->type == kKeyRsa1 ? kKeyRsa1 : kKeyUnspec;
  std::ifstream in(file, std::ios::binary);
  int result = kHostNew;
  int knownLine = 0;
  std::string text, patterns;
  size_t keyStart = 0;
  HostLineMarker marker = kMarkerNone;
  for (int number = 1; in && ReadLine(in, text); ++number) {
    if (!SplitHostLine(text, &patterns, &keyStart, &marker)) continue;
    // Certificate authorities vouch for certificates, which we do not take.
    if (marker == kMarkerCertAuthority || marker == kMarkerUnknown) continue;
    if (!LineNamesHost(host, patterns)) continue;
    SshKeyPtr candidate = KeyNew(readAs);
    const char* cursor = text.c_str() + keyStart;
    try {
      if (KeyRead(*candidate, cursor) != 1) continue;
    } catch (const TException&) {
      continue;  // a broken key text is no key
    }
    const bool same = KeyEqual(*candidate, *key);
    if (marker == kMarkerRevoked) {
      // A revoked key stays refused whatever other lines say of it.
      if (!same) continue;
      if (line) *line = number;
      if (stored) stored->reset();
      return kHostRevoked;
    }
    if (same) {
      if (knownLine == 0) knownLine = number;
      continue;
    }
    if (result == kHostNew) {
      if (line) *line = number;
      if (stored) *stored = std::move(candidate);
      result = kHostChanged;
    }
  }
  if (knownLine == 0) return result;
  if (line) *line = knownLine;
  if (stored) stored->reset();
  return kHostKnown;
}

std::vector<int> HostKeyTypesInFile(const std::string& file, const std::string& host) {
  std::vector<int> types;
  std::ifstream in(file, std::ios::binary);
  std::string text, patterns;
  size_t keyStart = 0;
  HostLineMarker marker = kMarkerNone;
  while (in && ReadLine(in, text)) {
    if (!SplitHostLine(text, &patterns, &keyStart, &marker) || marker != kMarkerNone) continue;
    if (!LineNamesHost(host, patterns)) continue;
    // The key's name is enough to order the proposal; the check reads the key itself.
    const size_t end = text.find_first_of(" \t", keyStart);
    const int type = KeyTypeFromName(text.substr(keyStart, end == std::string::npos ? end : end - keyStart));
    if ((type == kKeyRsa || type == kKeyDsa || IsCurveKeyType(type)) &&
        std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(type);
  }
  return types;
}

bool AddHostToFile(const std::string& file, const std::string& host, const SshKey& key) {
  FILE* f = OpenForAppend(file);
  if (f == nullptr) return false;
  bool ok = false;
  try {
    ok = WriteHostLine(f, file, host, key);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  return std::fclose(f) == 0 && ok;
}

bool ReplaceHostInFile(const std::string& file, const std::string& host, const SshKey& key) {
  // The new file is written completely, the new key included, and then
  // renamed over the old one: dying half-way loses neither.
  const std::string fresh = file + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  try {
    std::ifstream in(file, std::ios::binary);
    std::string text, patterns;
    size_t keyStart = 0;
    HostLineMarker marker = kMarkerNone;
    while (in && ReadLine(in, text)) {
      if (!SplitHostLine(text, &patterns, &keyStart, &marker)) continue;
      // A revocation is kept: accepting a key never lifts one.
      if (marker == kMarkerNone && LineNamesHost(host, patterns)) continue;
      ok = ok && std::fputs(text.c_str(), out) >= 0 && std::fputc('\n', out) != EOF;
    }
    ok = WriteHostLine(out, file, host, key) && ok;
  } catch (...) {
    std::fclose(out);
    unlink(fresh.c_str());
    throw;
  }
  ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok || std::rename(fresh.c_str(), file.c_str()) != 0) {
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

std::string KnownHostsPath(const SshContext& context, const std::string& fileName) {
  return context.knownHostsDirectory.empty() ? fileName : context.knownHostsDirectory + "/" + fileName;
}

std::vector<std::string> OpenSshKnownHostsFiles() {
  return {UserHomePath() + "/.ssh/known_hosts", "/etc/ssh/ssh_known_hosts"};
}

std::vector<int> KnownHostKeyTypes(const SshContext& context, const std::string& fileName, const std::string& host) {
  std::vector<int> types = HostKeyTypesInFile(KnownHostsPath(context, fileName), host);
  for (const std::string& file : context.openSshKnownHosts)
    for (int type : HostKeyTypesInFile(file, host))
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  return types;
}

void CheckHostKey(SshContext& context, const std::string& host, const SshKey& key, const std::string& fileName) {
  const std::string path = KnownHostsPath(context, fileName);
  // Our own file decides first; OpenSSH's files (read, never written) speak
  // for hosts it does not know. A revocation in any of them refuses.
  std::string storedIn = fileName;
  SshKeyPtr stored;
  int status = kHostNew;
  std::vector<std::string> files{path};
  if (key.type != kKeyRsa1)
    files.insert(files.end(), context.openSshKnownHosts.begin(), context.openSshKnownHosts.end());
  for (size_t i = 0; i < files.size(); ++i) {
    SshKeyPtr found;
    const int said = CheckHostInFile(files[i], host, &key, nullptr, &found);
    if (said == kHostRevoked)
      RAISE_MSG(SSH_CONNECT_HOST_REVOKED, host.c_str(), KeyTypeName(key), KeyFingerprintShown(key).c_str(),
                (i == 0 ? fileName : files[i]).c_str());
    if (status != kHostNew || said == kHostNew) continue;
    status = said;
    stored = std::move(found);
    if (i > 0) storedIn = files[i];
  }
  if (status == kHostKnown) return;
  const bool isNew = status == kHostNew;
  // What the user accepts goes into our own file; OpenSSH's stay as they are.
  const bool ownFileHeldIt = storedIn == fileName;
  auto remember = [&] {
    if (isNew || !ownFileHeldIt)
      AddHostToFile(path, host, key);
    else
      ReplaceHostInFile(path, host, key);
  };
  if (!isNew && context.settings.ignoreHostKeyChange) {
    remember();
    return;
  }
  const std::string offered = KeyFingerprintShown(key);
  const std::string prompt =
      isNew ? FORMAT_MSG(SSH_CONNECT_HOST_NEW, host.c_str(), KeyTypeName(key), offered.c_str())
            : FORMAT_MSG(SSH_CONNECT_HOST_CHANGED, host.c_str(), KeyTypeName(key), offered.c_str(), storedIn.c_str(),
                         KeyTypeName(*stored), KeyFingerprintShown(*stored).c_str());
  SshSecret answer;
  context.hooks.askSecret(context, nullptr, prompt, answer, 256, true);
  if (!IsYes(answer.Text())) RAISE_MSG(SSH_CONNECT_ERROR_ABORTED);
  remember();
}

}  // namespace talvine
