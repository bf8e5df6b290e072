/*
 * Reads an OpenSSH client configuration stream line by line and collects, for one host name as
 * typed, the options that apply to it, then copies them onto a THostConfig. ReadOpenSshConfig
 * splits each line into a lowercased keyword and quote-aware words, tracks whether the current
 * Host block matches through HostLineMatches and Glob, and keeps only the first value of each
 * single-valued keyword. ApplyOpenSshConfig opens the user's file, reads it for the host's current
 * address, and applies the results unless the name itself already gave a user or port. Identity
 * files are expanded last, after the address, port and user setters have run.
 */
#include "config/openssh_config.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "config/config_text.h"
#include "platform/home.h"

namespace talvine {

namespace {

// These caps bound memory and time: lines are cut to 4096 bytes and reading stops after 100000
// lines. Identity files and notes past their caps are dropped without a note.
constexpr size_t kMaxLine = 4096;
constexpr int kMaxLines = 100000;
constexpr size_t kMaxIdentityFiles = 100;
constexpr size_t kMaxNotes = 20;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// ssh's glob: "*" any run, "?" one character. Iterative, so a hostile
// pattern cannot exhaust the stack.
bool Glob(const std::string& text, const std::string& pattern) {
  // `star` remembers the last "*" seen and `resume` the text position it was last tried from; on a
  // mismatch the star absorbs one more character. Example: "web1" against "w*1" matches 'w',
  // records the star, fails on 'e' and on 'b', and each time moves `resume` on one; then '1'
  // matches and the pattern ends.
  size_t s = 0, p = 0, star = std::string::npos, resume = 0;
  while (s < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[s])) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over at the end match the empty rest, so "web*" matches "web".
  return p == pattern.size();
}

// The words of a line: blanks separate them, double quotes keep blanks.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // `any` marks that a word has started, so a pair of quotes with nothing between them still gives
  // one empty word. The quote characters themselves are dropped.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// A "Host" line's patterns: some pattern matches and no negated one does.
bool HostLineMatches(const std::vector<std::string>& patterns, const std::string& host) {
  const std::string name = Lower(host);
  bool matched = false;
  for (const std::string& pattern : patterns) {
    // A matching "!" pattern rejects the whole line at once, even if an earlier pattern matched. A
    // negated pattern alone never makes a line match. Example: "*.lan !db.lan" matches "web.lan"
    // but not "db.lan".
    const bool negated = !pattern.empty() && pattern[0] == '!';
    if (!Glob(name, Lower(negated ? pattern.substr(1) : pattern))) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

void Note(TOpenSshHostOptions& options, const std::string& text) {
  // Notes past kMaxNotes are dropped.
  if (options.notes.size() < kMaxNotes) options.notes.push_back(text);
}

// On failure *value is left untouched, so the caller's "unsaid" value (0 or -1) stays, and a later
// line may still set it.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  int number = 0;
  if (!ParseExactDecimal(text, number) || number < low || number > high) return false;
  *value = number;
  return true;
}


}  // namespace

TOpenSshHostOptions ReadOpenSshConfig(std::istream& in, const std::string& host, const std::string& fileName) {
  TOpenSshHostOptions options;
  bool applies = true;  // lines before the first "Host" apply to every host
  std::string line;
  // Lines are numbered from 1 for the notes. Lines past kMaxLines are not read, and no note says
  // so.
  for (int number = 1; number <= kMaxLines && std::getline(in, line); ++number) {
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    const std::string where = fileName + " line " + std::to_string(number);
    // "Keyword=value" and "Keyword value" are the same.
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t keyEnd = line.find_first_of(" \t\r=", start);
    const std::string keyword = Lower(line.substr(start, keyEnd == std::string::npos ? keyEnd : keyEnd - start));
    std::string rest = keyEnd == std::string::npos ? std::string() : line.substr(keyEnd);
    const size_t valueStart = rest.find_first_not_of(" \t\r");
    if (valueStart != std::string::npos && rest[valueStart] == '=') rest.erase(0, valueStart + 1);
    const std::vector<std::string> values = Words(rest);
    if (keyword == "host") {
      // Each Host line replaces `applies`, so a matching block ends at the next Host line that
      // does not match.
      applies = HostLineMatches(values, host);
      continue;
    }
    if (keyword == "match") {
      // Its conditions are not evaluated: its block is passed over.
      Note(options, where + ": Match is not supported; its block is skipped.");
      // Lines stay ignored until the next Host line sets `applies` again.
      applies = false;
      continue;
    }
    if (keyword == "include") {
      Note(options, where + ": Include is not supported; the files it names are not read.");
      continue;
    }
    // Only the first word of the value is used.
    if (!applies || values.empty()) continue;
    const std::string& value = values[0];
    if (keyword == "hostname") {
      // Each single-valued option takes its first value in the file. A rejected Port or
      // ServerAliveInterval leaves the field unset, so a later line can still set it.
      if (options.hostName.empty()) options.hostName = value;
    } else if (keyword == "user") {
      if (options.user.empty()) options.user = value;
    } else if (keyword == "port") {
      if (options.port == 0 && !ParseNumber(value, 1, 65535, &options.port))
        Note(options, where + ": Port " + value + " is not a port; ignored.");
    } else if (keyword == "identityfile") {
      // IdentityFile values accumulate in file order instead of keeping only the first.
      if (options.identityFiles.size() < kMaxIdentityFiles) options.identityFiles.push_back(value);
    } else if (keyword == "identitiesonly") {
      // Any value other than "yes", in any case, counts as no.
      if (options.identitiesOnly < 0) options.identitiesOnly = Lower(value) == "yes" ? 1 : 0;
    } else if (keyword == "proxyjump") {
      if (options.proxyJump.empty()) options.proxyJump = value;
    } else if (keyword == "serveraliveinterval") {
      if (options.serverAliveInterval < 0 && !ParseNumber(value, 0, 86400, &options.serverAliveInterval))
        Note(options, where + ": ServerAliveInterval " + value + " is not a number of seconds; ignored.");
    }
  }
  return options;
}

std::string ExpandIdentityFile(const std::string& path, const std::string& hostName, int port,
                               const std::string& remoteUser) {
  const std::string expanded = ExpandUserHome(path);
  std::string out;
  for (size_t i = 0; i < expanded.size(); ++i) {
    // A '%' that is the last character is copied as it stands.
    if (expanded[i] != '%' || i + 1 == expanded.size()) {
      out += expanded[i];
      continue;
    }
    // The pre-increment consumes the token character, so the loop goes on after it.
    switch (expanded[++i]) {
      case 'h': out += hostName; break;
      case 'u': out += LocalUserName(); break;
      case 'p': out += std::to_string(port); break;
      case 'r': out += remoteUser; break;
      case 'd': out += UserHomePath(); break;
      case '%': out += '%'; break;
      // Example: "%k" stays "%k".
      default: out += expanded.substr(i - 1, 2); break;  // a token ssh may know and we do not: kept
    }
  }
  return out;
}

std::string LocalUserName() {
  // The password database entry for the real user id comes first. The USER variable is the
  // fallback, and the result is empty if neither is available.
  const passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_name) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string OpenSshConfigPath() { return UserHomePath() + "/.ssh/config"; }

std::vector<std::string> ApplyOpenSshConfig(THostConfig& host, const std::string& name) {
  // A missing or unreadable file leaves `host` unchanged and gives no notes.
  std::ifstream in(OpenSshConfigPath(), std::ios::binary);
  if (!in) return {};
  // The address as typed, taken before any setter runs. Blocks are matched against it, and
  // HostName's "%h" is replaced by it.
  const std::string typed = host.Address();
  const TOpenSshHostOptions options = ReadOpenSshConfig(in, typed, "~/.ssh/config");
  // What the name itself says ("user@", ":port") comes before the file.
  const std::string address = name.substr(name.rfind('@') == std::string::npos ? 0 : name.rfind('@') + 1);
  if (!options.hostName.empty()) {
    std::string hostName;
    // Only "%h" is expanded in HostName; any other '%' sequence is copied literally.
    for (size_t i = 0; i < options.hostName.size(); ++i) {
      if (options.hostName[i] == '%' && i + 1 < options.hostName.size() && options.hostName[i + 1] == 'h') {
        hostName += typed;
        ++i;
      } else {
        hostName += options.hostName[i];
      }
    }
    host.SetAddressHost(hostName);
  }
  if (options.port > 0 && address.find(':') == std::string::npos) host.SetPort(options.port);
  if (!options.user.empty() && name.find('@') == std::string::npos) host.SetUser(options.user);
  for (const std::string& file : options.identityFiles)
    host.AddIdentityFile(ExpandIdentityFile(file, host.Address(), host.Port(), host.User()));
  if (options.identitiesOnly >= 0) host.SetIdentitiesOnly(options.identitiesOnly == 1);
  if (options.serverAliveInterval >= 0) host.SetKeepAlive(options.serverAliveInterval);
  // A ProxyJump of "none", in any case, is not applied.
  if (!options.proxyJump.empty() && Lower(options.proxyJump) != "none") host.SetProxyJump(options.proxyJump);
  return options.notes;
}

}  // namespace talvine
