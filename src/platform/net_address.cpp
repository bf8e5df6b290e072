/*
 * Turns host text into socket addresses and addresses back into text. A dotted IPv4 address is
 * used as it stands; anything else goes through getaddrinfo, keeping IPv4 and IPv6 stream
 * addresses in resolver order without duplicates. ResolveHost and ResolveListenAddresses share
 * Resolve and differ only in AI_PASSIVE. Unmapped turns an IPv4-mapped IPv6 address into plain
 * IPv4, which NetAddressText and SameHost apply before writing or comparing. The remaining helpers
 * add or strip brackets around IPv6 literals and read the addresses bound to a socket.
 */
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_ops.h"

namespace talvine {

namespace {

// Builds an IPv4 sockaddr in the storage, with the port in network byte order and the length set
// to sockaddr_in's.
TNetAddress FromIPv4(const in_addr& host, int port) {
  TNetAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  v4->sin_addr = host;
  address.length = sizeof(sockaddr_in);
  return address;
}

// Equal only when the lengths match and the first `length` bytes of storage match, so ports and
// families count too.
bool SameBytes(const TNetAddress& a, const TNetAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

// `found` is cleared first, so every failure returns with it empty.
int Resolve(const std::string& host, int port, bool passive, std::vector<TNetAddress>* found) {
  found->clear();
  const std::string name = UnbracketedHost(host);
  in_addr v4{};
  // inet_aton takes the same dotted forms as inet_addr ("127.1").
  if (!name.empty() && inet_aton(name.c_str(), &v4)) {
    found->push_back(FromIPv4(v4, port));
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is
  // the loopback's.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  // The port goes as decimal text under AI_NUMERICSERV, so no service name is looked up. For
  // EAI_SYSTEM, errno carries the real cause.
  const int result = getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (result != 0) return WsaCodeFromResolver(result, errno);
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // An entry that would not fit the storage, or one of another family, is skipped.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    TNetAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    bool seen = false;
    // An address already in `found` is not added again, so the first occurrence keeps its place in
    // the order.
    for (const TNetAddress& earlier : *found) seen = seen || SameBytes(earlier, address);
    if (!seen) found->push_back(address);
  }
  freeaddrinfo(list);
  // If every entry was skipped, the lookup counts as having no data.
  return found->empty() ? kWsaNoData : 0;
}

// The IPv4 address an IPv4-mapped IPv6 address stands for.
TNetAddress Unmapped(const TNetAddress& address) {
  if (address.Family() != AF_INET6) return address;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return address;
  in_addr v4;
  std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
  return FromIPv4(v4, ntohs(v6->sin6_port));
}

}  // namespace

// Any other family, including an empty address of length 0, reports port 0.
int TNetAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

int ResolveHost(const std::string& host, int port, std::vector<TNetAddress>* found) {
  return Resolve(host, port, false, found);
}

int ResolveListenAddresses(const std::string& host, int port, std::vector<TNetAddress>* found) {
  return Resolve(host, port, true, found);
}

bool IsIPv6Literal(const std::string& host) {
  const std::string name = UnbracketedHost(host);
  // A literal must contain a colon. A name with an embedded NUL is refused because c_str() would
  // cut it short.
  if (name.find(':') == std::string::npos || name.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  // getaddrinfo also reads the %zone that inet_pton refuses.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  freeaddrinfo(list);
  return true;
}

std::string UnbracketedHost(const std::string& host) {
  // "[::1]" gives "::1"; a lone "[" or text without both brackets comes back unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string BracketedHost(const std::string& host) {
  // "::1" gives "[::1]". Text without a colon, or already starting with '[', is returned
  // unchanged.
  if (host.find(':') == std::string::npos || (!host.empty() && host.front() == '[')) return host;
  return "[" + host + "]";
}

std::string NetAddressText(const TNetAddress& raw) {
  const TNetAddress address = Unmapped(raw);
  char text[NI_MAXHOST];
  // An empty address, or one getnameinfo cannot write numerically, is shown as "?".
  if (address.length == 0 ||
      getnameinfo(address.Get(), address.length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return "?";
  return text;
}

bool SameHost(const TNetAddress& a, const TNetAddress& b) {
  const TNetAddress x = Unmapped(a);
  const TNetAddress y = Unmapped(b);
  if (x.Family() != y.Family()) return false;
  if (x.Family() == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&x.storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&y.storage)->sin_addr.s_addr;
  if (x.Family() == AF_INET6)
    return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(&x.storage)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6*>(&y.storage)->sin6_addr);
  return false;
}

TNetAddress LocalAddressOf(int socket) {
  TNetAddress address;
  // The length goes in as the storage size and comes back as the real size. On failure the result
  // is an empty address of length 0.
  address.length = sizeof address.storage;
  if (getsockname(socket, address.Get(), &address.length) < 0) return TNetAddress{};
  return address;
}

TNetAddress PeerAddressOf(int socket) {
  TNetAddress address;
  address.length = sizeof address.storage;
  if (getpeername(socket, address.Get(), &address.length) < 0) return TNetAddress{};
  return address;
}

TNetAddress LoopbackAddress(int family, int port) {
  // Any family other than AF_INET6 gets IPv4 127.0.0.1.
  if (family != AF_INET6) return FromIPv4(in_addr{htonl(INADDR_LOOPBACK)}, port);
  TNetAddress address;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  v6->sin6_addr = in6addr_loopback;
  address.length = sizeof(sockaddr_in6);
  return address;
}

}  // namespace talvine
