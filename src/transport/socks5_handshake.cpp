#include "transport/socks5_handshake.h"

#include <arpa/inet.h>

#include "foundation/messages.h"

namespace talvine {

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodLogin = 2;
constexpr uint8_t kLoginVersion = 1;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// Reads up to `count` bytes, fewer only when the proxy closes first.
int ReadExactly(TSocks5Stream& stream, uint8_t* into, int count) {
  int got = 0;
  while (got < count) {
    const int n = stream.Receive(into + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void CheckLength(const std::string& text, const char* what) {
  if (text.size() > 255) RAISE_MSG(SOCKS5_ERROR_TOO_LONG, what);
}

// One length byte and the text.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

void Login(TSocks5Stream& stream, const TSocks5Target& target) {
  std::string request = std::string(1, char(kLoginVersion)) + Counted(target.user) + Counted(target.password);
  try {
    stream.Send(request);
  } catch (...) {
    request.assign(request.size(), '\0');
    throw;
  }
  request.assign(request.size(), '\0');
  uint8_t reply[2];
  const int got = ReadExactly(stream, reply, 2);
  if (got != 2) RAISE_MSG(SOCKS5_ERROR_2BYTES, got);
  if (reply[1] != 0) RAISE_MSG(SOCKS5_ERROR_UNSUCCESSFUL_LOGIN, reply[1]);
}

void ReadConnectReply(TSocks5Stream& stream) {
  // VER REP RSV ATYP, then the bound address and port.
  uint8_t head[4];
  const int got = ReadExactly(stream, head, 4);
  if (got < 2) RAISE_MSG(SOCKS5_ERROR_ATLEAST_2BYTES, got);
  if (head[1] != 0) RAISE_MSG(SOCKS5_ERROR_CONNECT, head[1]);
  if (got < 4) RAISE_MSG(SOCKS5_ERROR_SHORT_REPLY);
  int rest;
  switch (head[3]) {
    case kAddressIPv4: rest = 4 + 2; break;
    case kAddressIPv6: rest = 16 + 2; break;
    case kAddressName: {
      uint8_t length;
      if (ReadExactly(stream, &length, 1) != 1) RAISE_MSG(SOCKS5_ERROR_SHORT_REPLY);
      rest = length + 2;
      break;
    }
    default: RAISE_MSG(SOCKS5_ERROR_ADDRESS_TYPE, head[3]);
  }
  uint8_t bound[255 + 2];
  if (ReadExactly(stream, bound, rest) != rest) RAISE_MSG(SOCKS5_ERROR_SHORT_REPLY);
}

// An IPv6 literal goes as its 16 bytes (a proxy that reads names as names
// would not take "::1" for an address); every other target, a dotted
// address too, as a name that the proxy resolves. A literal with a %zone
// names an interface of this machine, which means nothing to the proxy:
// it goes as written.
std::string TargetAddress(const std::string& host) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return std::string(1, char(kAddressIPv6)) + std::string(reinterpret_cast<const char*>(v6.s6_addr), 16);
  return std::string(1, char(kAddressName)) + Counted(host);
}

}  // namespace

void Socks5Handshake(TSocks5Stream& stream, const TSocks5Target& target) {
  CheckLength(target.host, "host name");
  CheckLength(target.user, "user name");
  CheckLength(target.password, "password");

  const uint8_t offered = target.user.empty() ? kMethodNone : kMethodLogin;
  stream.Send(std::string{char(kVersion), 1, char(offered)});
  uint8_t choice[2];
  const int got = ReadExactly(stream, choice, 2);
  if (got != 2) RAISE_MSG(SOCKS5_ERROR_2BYTES, got);
  if (choice[0] != kVersion) RAISE_MSG(SOCKS5_ERROR_VERSION, kVersion, choice[0]);
  if (choice[1] == kMethodLogin)
    Login(stream, target);
  else if (choice[1] != kMethodNone)
    RAISE_MSG(SOCKS5_ERROR_UNKNOWN_AUTH_METHOD, choice[1]);

  std::string request{char(kVersion), char(kCommandConnect), 0};
  request += TargetAddress(target.host);
  request += static_cast<char>((target.port >> 8) & 0xff);
  request += static_cast<char>(target.port & 0xff);
  stream.Send(request);
  ReadConnectReply(stream);
}

}  // namespace talvine
