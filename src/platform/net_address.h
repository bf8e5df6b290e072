// Socket addresses of either family: host names resolved to every address
// they have, IPv6 literals with or without brackets, and the numeric text
// of an address for logs and comparisons.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

namespace talvine {

struct TNetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
  int Port() const;
};

// Puts a host's addresses for `port` into `found`, in the order they are to
// be tried; returns 0 or the Windows Sockets code of the failure. Tests pass
// their own to reach names the system does not know.
using TResolver = std::function<int(const std::string& host, int port, std::vector<TNetAddress>* found)>;

// Both families in the system resolver's order. A dotted IPv4 address (the
// short forms inet_aton takes included) or an IPv6 literal (in brackets or
// not, with a %zone) is taken as it stands, without a lookup.
int ResolveHost(const std::string& host, int port, std::vector<TNetAddress>* found);
// The addresses to listen on: a literal as it stands ("0.0.0.0" and "::"
// every interface of their family), a name every address it has.
int ResolveListenAddresses(const std::string& host, int port, std::vector<TNetAddress>* found);

// The literal an IPv6 address is written as, without brackets; false for
// anything else. "[::1]" and "fe80::1%eth0" are IPv6 literals.
bool IsIPv6Literal(const std::string& host);
// `host` without the brackets of "[::1]".
std::string UnbracketedHost(const std::string& host);
// `host` as it is written before ":port": an IPv6 literal in brackets.
std::string BracketedHost(const std::string& host);

// The numeric address without the port ("127.0.0.1", "::1"); "?" when
// there is none. An IPv4 address mapped into IPv6 is written as IPv4.
std::string NetAddressText(const TNetAddress& address);
// Whether both name the same host, whatever their ports; an IPv4 address
// mapped into IPv6 is its IPv4 address.
bool SameHost(const TNetAddress& a, const TNetAddress& b);
// The address the socket is bound to, and the address of its peer (empty
// when it has none).
TNetAddress LocalAddressOf(int socket);
TNetAddress PeerAddressOf(int socket);
// The loopback address of `family` with `port`.
TNetAddress LoopbackAddress(int family, int port);

}  // namespace talvine
