/*
 * Builds the two cookies of X11 spoofing and swaps one for the other in each channel's connection
 * setup. MakeX11Authorization pairs a random fake cookie with a real one: X11DisplayName turns
 * host and port into a display name, FindXauthCookie runs xauth on it, reads its output with
 * ReadChildOutput and picks the entry with ParseXauthList. TX11SetupFilter::Filter gathers a
 * channel's first bytes in `held` until Check can decide; `state` then keeps its verdict, so a
 * rewritten channel passes every later byte unchanged and a refused one passes nothing.
 */
#include "ssh/x11_auth.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/random.h"
#include "foundation/clock.h"

namespace talvine {

namespace {

// Byte order, an unused byte, two version fields, the two authorisation lengths and two unused
// bytes: 1+1+2+2+2+2+2.
constexpr size_t kSetupHeaderSize = 12;
constexpr size_t kFakeCookieSize = 16;
constexpr int kFirstDisplayPort = 6000;
// A cookie longer than this is no MIT-MAGIC-COOKIE-1 xauth would make.
constexpr size_t kMaxCookieSize = 1024;
constexpr size_t kMaxXauthOutput = 65536;
constexpr int64_t kXauthTimeoutMs = 5000;

// Rounds up to a multiple of 4: 18 gives 20, 16 stays 16, 0 stays 0.
size_t PaddedTo4(size_t n) { return (n + 3) & ~size_t{3}; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On false `out` may hold the bytes decoded before a bad digit, so callers must ignore it then.
bool DecodeHex(std::string_view hex, SshSecureBytes& out) {
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxCookieSize) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// The setup's 16-bit fields are in the byte order the client named.
uint16_t GetUint16In(SshBuffer& in, bool littleEndian) {
  const uint16_t value = in.GetUint16();
  return littleEndian ? static_cast<uint16_t>((value >> 8) | (value << 8)) : value;
}

// Only the low 16 bits of `value` are written, in the client's byte order.
void PutUint16In(SshBuffer& out, bool littleEndian, size_t value) {
  const auto v = static_cast<uint16_t>(value);
  out.PutUint16(littleEndian ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v);
}

// Appends zeros up to the next multiple of 4: 18 bytes of name get 2.
void PutPadded(SshBuffer& out, const void* data, size_t length) {
  static const uint8_t kZeros[3] = {0, 0, 0};
  out.PutRaw(data, length);
  out.PutRaw(kZeros, PaddedTo4(length) - length);
}

// Reads what the child writes until it closes its end, the cap or the
// deadline; true when it closed its end.
bool ReadChildOutput(int fd, SshSecureBytes& out) {
  // One deadline for the whole read, so neither many small chunks nor EINTR retries stretch it
  // past the timeout. The cap is checked before each read, so the output may pass it by less than
  // one chunk; false makes the caller kill the child.
  const int64_t deadline = NowMs() + kXauthTimeoutMs;
  uint8_t chunk[4096];
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0 || out.size() >= kMaxXauthOutput) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), chunk, chunk + n);
  }
}

}  // namespace

TX11Cookie MakeFakeX11Cookie() {
  TX11Cookie cookie;
  cookie.protocol = kX11CookieProtocol;
  cookie.data.resize(kFakeCookieSize);
  RandomBytes(cookie.data.data(), cookie.data.size());
  return cookie;
}

std::string X11DisplayName(const std::string& host, int port) {
  // A host starting with '-' would reach xauth as an option. With port 6010 and host "localhost"
  // the name is "localhost:10".
  if (host.empty() || host[0] == '-' || port < kFirstDisplayPort || port > 65535) return std::string();
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || std::strchr(".-_:", c) == nullptr))
      return std::string();
  return host + ":" + std::to_string(port - kFirstDisplayPort);
}

TX11Cookie ParseXauthList(std::string_view output) {
  // Each line: display name, protocol name, data in hex.
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    std::string_view fields[4];
    size_t count = 0;
    // At most four fields are collected, so a line with a fourth field fails the count of three
    // below.
    for (size_t at = 0; count < 4;) {
      at = line.find_first_not_of(" \t\r", at);
      if (at == std::string_view::npos) break;
      const size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
      fields[count++] = line.substr(at, stop - at);
      at = stop;
    }
    TX11Cookie cookie;
    // Lines with another field count, another protocol or bad hex are skipped, and the next line
    // is tried.
    if (count != 3 || fields[1] != kX11CookieProtocol || !DecodeHex(fields[2], cookie.data)) continue;
    cookie.protocol = kX11CookieProtocol;
    return cookie;
  }
  return TX11Cookie();
}

TX11Cookie FindXauthCookie(const std::string& display) {
  if (display.empty()) return TX11Cookie();
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child; the write end reaches it only through the dup2
  // onto stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return TX11Cookie();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The terminal code blocks and ignores signals that xauth must see as usual.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The child starts with no blocked signals and SIGPIPE at its default action.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Copies, because argv needs writable char pointers.
  std::string program = "xauth", command = "list", name = display;
  char* argv[] = {program.data(), command.data(), name.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "xauth", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or the read would never see end of file when xauth exits.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return TX11Cookie();
  }
  SshSecureBytes output;
  const bool ended = ReadChildOutput(fds[0], output);
  close(fds[0]);
  // A child that overran the deadline or cap is killed before it is reaped, so waitpid cannot wait
  // on it for long.
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return TX11Cookie();
  return ParseXauthList(std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
}

std::shared_ptr<TX11Authorization> MakeX11Authorization(const std::string& host, int port) {
  auto authorization = std::make_shared<TX11Authorization>();
  authorization->fake = MakeFakeX11Cookie();
  // The real cookie stays empty when the display name is refused or xauth finds nothing; the fake
  // is always filled.
  authorization->real = FindXauthCookie(X11DisplayName(host, port));
  return authorization;
}

std::string X11CookieHex(const TX11Cookie& cookie) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The string never grows past this size, so no reallocation leaves a copy of the cookie behind.
  hex.reserve(2 * cookie.data.size());  // no stray copies to wipe
  for (uint8_t byte : cookie.data) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

TX11SetupFilter::TX11SetupFilter(std::shared_ptr<const TX11Authorization> authorization)
    : authorization(std::move(authorization)) {}

TX11SetupFilter::TVerdict TX11SetupFilter::Filter(std::vector<uint8_t>& bytes) {
  // After a rewrite, later bytes pass untouched.
  if (state == kPassed) return kPassed;
  if (state == kNeedMore) {
    if (!bytes.empty()) held.Append(bytes.data(), bytes.size());
    state = Check(bytes);
    if (state == kRefused) held.Wipe();
  }
  // kNeedMore and kRefused forward nothing; the bytes are already copied into `held`, so the
  // caller's copy is wiped.
  if (state != kRewritten) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
    return state;
  }
  // Only the first rewrite returns kRewritten; every later call returns kPassed.
  state = kPassed;
  return kRewritten;
}

TX11SetupFilter::TVerdict TX11SetupFilter::Check(std::vector<uint8_t>& bytes) {
  if (held.Length() < kSetupHeaderSize) return kNeedMore;
  // Without a fake cookie there is nothing a client could prove, so every channel is refused.
  if (!authorization || authorization->fake.protocol.empty() || authorization->fake.data.empty()) return kRefused;
  const TX11Cookie& fake = authorization->fake;
  const TX11Cookie& real = authorization->real;
  SshBuffer header;
  header.Append(held.Data(), kSetupHeaderSize);
  const uint8_t order = header.GetByte();
  if (order != 'B' && order != 'l') return kRefused;
  const bool littleEndian = order == 'l';
  header.GetByte();    // unused
  header.GetUint16();  // protocol major version
  header.GetUint16();  // protocol minor version
  const uint16_t nameLength = GetUint16In(header, littleEndian);
  const uint16_t dataLength = GetUint16In(header, littleEndian);
  // Wrong lengths are refused at once, so that nobody makes us hold more.
  if (nameLength != fake.protocol.size() || dataLength != fake.data.size()) return kRefused;
  const size_t nameSpace = PaddedTo4(nameLength), dataSpace = PaddedTo4(dataLength);
  if (held.Length() < kSetupHeaderSize + nameSpace + dataSpace) return kNeedMore;

  // Each GetRawPointer consumes from `held`, so after these three it holds only what followed the
  // setup.
  const uint8_t* head = held.GetRawPointer(kSetupHeaderSize);
  const uint8_t* name = held.GetRawPointer(nameSpace);
  const uint8_t* data = held.GetRawPointer(dataSpace);
  // CRYPTO_memcmp compares the cookie in constant time; the protocol name is no secret.
  if (std::memcmp(name, fake.protocol.data(), nameLength) != 0 ||
      CRYPTO_memcmp(data, fake.data.data(), dataLength) != 0)
    return kRefused;
  // The real cookie may differ in length from the fake one, or be absent.
  SshBuffer out;
  // Header fields other than the two lengths are copied from the client's setup unchanged.
  out.PutRaw(head, 6);  // byte order, unused, protocol version
  PutUint16In(out, littleEndian, real.protocol.size());
  PutUint16In(out, littleEndian, real.data.size());
  out.PutRaw(head + 10, 2);  // unused
  PutPadded(out, real.protocol.data(), real.protocol.size());
  PutPadded(out, real.data.data(), real.data.size());
  out.PutRaw(held.Data(), held.Length());  // what the client sent after the setup
  held.Wipe();
  bytes.assign(out.Data(), out.Data() + out.Length());
  return kRewritten;
}

}  // namespace talvine
