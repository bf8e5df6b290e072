/*
 * Writes a host's full session log. WriteLogHeader, LogReceived, LogPrintf and WriteLogFooter each
 * return at once unless the host's log type is kLogFull. All of them end in AppendToLogFile, which
 * offers the bytes to the store first and otherwise opens the file for appending, writes, and
 * closes it on every call. No file stays open between calls.
 */
#include "link/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

#include "config/ssh_cipher_names.h"
#include "foundation/messages.h"
#include "store/process_store.h"

namespace talvine {

namespace {

// The single gate for received bytes and formatted text: any log type other than kLogFull writes
// nothing.
void Append(const THostConfig& host, const void* data, size_t count) {
  if (host.LogType() != kLogFull) return;
  AppendToLogFile(host.LogFile(), data, count);
}

void AppendText(const THostConfig& host, const std::string& text) { Append(host, text.data(), text.size()); }

// ctime's text without its line feed, and the zone in whole hours east.
std::string LocalTimeText(int& zoneHours) {
  const std::time_t now = std::time(nullptr);
  char text[32] = {0};
  // ctime_r writes at most 26 bytes, which fits the 32-byte buffer; its trailing line feed is
  // removed next.
  ctime_r(&now, text);
  std::string result = text;
  if (!result.empty() && result.back() == '\n') result.pop_back();
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC, and integer division truncates, so +5:30 (19800 s) gives
  // 5 and -3:30 gives -3.
  zoneHours = static_cast<int>(local.tm_gmtoff / 3600);
  return result;
}

std::string ProtocolName(int protocol) {
  switch (protocol) {
    case kProtocolTelnet: return "telnet";
    case kProtocolSsh: return "ssh";
    case kProtocolSsh2: return "ssh2";
    default: return "???";
  }
}

std::string AuthText(const THostConfig& host) {
  switch (host.AuthType()) {
    case kAuthPassword: return "password";
    case kAuthRsa: return "rsa:" + host.KeyFile();
    case kAuthDsa: return "dsa:" + host.KeyFile();
    case kAuthAuto: return "auto";
    default: return "???";
  }
}

}  // namespace

void AppendToLogFile(const std::string& path, const void* data, size_t count) {
  // An empty path or empty write does nothing; when the store takes the data (storage mode), no
  // file is touched.
  if (path.empty() || count == 0) return;
  if (AppendToStoreLog(path, data, count)) return;
  // O_APPEND keeps each write at the end of the file; mode 0600 applies only when the file is
  // created, hence the fchmod check below for an older file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Only a file of the user's own is narrowed, never a device such as /dev/null.
  struct stat st {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so any mode other
  // than exactly 0600 (e.g. 0644) is reset.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
    ::fchmod(fd, 0600);
  const auto* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked: the loop resumes where it stopped, and stops without a
  // word on an error or a zero-byte write.
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n <= 0) break;
    p += n;
    count -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void WriteLogHeader(const THostConfig& host, const TLogConnectionFacts& facts) {
  if (host.LogType() != kLogFull) return;
  int zone = 0;
  const std::string when = LocalTimeText(zone);
  std::string h = "#\n";
  h += FormatText("# Local session started at %s (GMT +%d)\n", when.c_str(), zone);
  h += FormatText("# Client: Talvine, version %s\n", MSG(TA_VERSION));
  const int protocol = host.Protocol();
  // Only the network protocols get SOCKS, jump-host and server lines; serial gets its device line;
  // any other protocol gets neither.
  if (protocol == kProtocolTelnet || protocol == kProtocolSsh || protocol == kProtocolSsh2) {
    if (!host.SocksAddress().empty())
      h += FormatText("# Via SOCKS: %s:%d\n", host.SocksAddress().c_str(), host.SocksPort());
    if (!host.ProxyJump().empty()) h += "# Via SSH jump host: " + host.ProxyJump() + "\n";
    h += "# Server: " + host.Address() + "\n";
    if (protocol == kProtocolTelnet) {
      h += "# Protocol: " + ProtocolName(protocol);
      if (!host.User().empty()) h += "  User: " + host.User();
      h += "\n";
    } else {
      // SSH-1 and SSH-2 also report the server's version string and the copy method, and always
      // print a User field, even when it is empty.
      h += "# Server version string: " + facts.serverVersion + "\n";
      h += "# Protocol: " + ProtocolName(protocol);
      if (!facts.transferMethod.empty()) h += " [" + facts.transferMethod + "]";
      h += "  User: " + host.User() + "\n";
      const int cipher = host.SshCipher();
      h += "# Auth method: " + AuthText(host) + "  Cipher: " +
           (cipher >= 0 && cipher < kSshCipherCount ? kSshCipherNames[cipher] : "???") + "\n";
    }
  } else if (protocol == kProtocolSerial) {
    h += "# Serial connection to " + host.Address() + "\n";
  }
  h += "# Terminal: " + host.Term() + "  Termcap file: " + host.Termcap() + "\n";
  if (!facts.configFile.empty()) h += "# Configuration file: " + facts.configFile + "\n";
  for (const std::string& note : facts.notes) h += "# Note: " + note + "\n";
  h += "#\n";
  AppendText(host, h);
}

void LogReceived(const THostConfig& host, const void* bytes, size_t count) { Append(host, bytes, count); }

void LogPrintf(const THostConfig& host, const char* format, ...) {
  if (host.LogType() != kLogFull) return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  AppendText(host, text);
}

void WriteLogFooter(const THostConfig& host) {
  if (host.LogType() != kLogFull) return;
  int zone = 0;
  const std::string when = LocalTimeText(zone);
  AppendText(host, FORMAT_MSG(LOG_FOOTER, when.c_str(), zone));
}

}  // namespace talvine
