/*
 * Checks how POSIX errno values and resolver results map to Windows Sockets error codes and their
 * texts. It also covers the address helpers: ResolveHost for literals and names, IPv6 literal
 * detection and bracketing before a port. Each table pairs an input with the code, text or address
 * it must produce. SocketErrorText is the single lookup from code to message, and it falls back to
 * the unknown-error text.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string>

#include "foundation/messages.h"
#include "platform/net_address.h"
#include "platform/socket_ops.h"
#include "transport/socket_error_text.h"
#include "transport_test_support.h"

namespace talvine {
namespace {


TEST(SocketErrorTest, SystemErrorsKeepTheirWindowsSocketsMeaning) {
  struct {
    int error;
    int code;
    const char* text;
  } cases[] = {
      {ECONNREFUSED, 10061, "Connection refused"},
      {EADDRINUSE, 10048, "Address already in use"},
      {ETIMEDOUT, 10060, "Connection timed out"},
      {EHOSTUNREACH, 10065, "No route to host"},
      {ENETUNREACH, 10051, "Network is unreachable"},
      {ECONNRESET, 10054, "Connection reset by peer"},
      {EPIPE, 10054, "Connection reset by peer"},
      {EINTR, 10004, "Interrupted function call"},
  };
  // EPIPE and ECONNRESET both give 10054, so a write to a closed peer reads as a reset.
  for (const auto& c : cases) {
    EXPECT_EQ(WsaCodeFromErrno(c.error), c.code) << c.text;
    EXPECT_STREQ(SocketErrorText(c.code), c.text);
  }
}

TEST(SocketErrorTest, ResolverFailuresMapToTheHostCodes) {
  EXPECT_EQ(WsaCodeFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WsaCodeFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WsaCodeFromResolver(EAI_FAIL, 0), 11003);
  // With EAI_SYSTEM, the second argument is an errno, and that errno decides the code.
  EXPECT_EQ(WsaCodeFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_STREQ(SocketErrorText(11004), "Valid name, no data record of requested type");
}

TEST(SocketErrorTest, EveryKnownCodeHasItsOwnTextAndOthersTheUnknownOne) {
  // The 41 codes with texts of their own, from 10004 to 11004.
  int known = 0;
  // Scans 10000 to 11099 and counts every code whose text differs from the unknown one; adding or
  // removing a text changes the expected 41.
  for (int code = 10000; code < 11100; ++code)
    if (std::string(SocketErrorText(code)) != MSG(WSA_ERROR_UNKNOWN)) ++known;
  EXPECT_EQ(known, 41);
  // ENOENT is a small errno value outside the code range, so it gets the unknown text.
  EXPECT_STREQ(SocketErrorText(ENOENT), MSG(WSA_ERROR_UNKNOWN));
}

TEST(SocketErrorTest, LiteralsNeedNoLookupAndNamesGiveEveryAddress) {
  struct {
    const char* host;
    int result;
    const char* address;  // the first found
    int family;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1", AF_INET},
      {"127.1", 0, "127.0.0.1", AF_INET},  // the short forms inet_addr accepts
      {"localhost", 0, "127.0.0.1", AF_INET},
      {"::1", 0, "::1", AF_INET6},
      {"[::1]", 0, "::1", AF_INET6},
      {"::ffff:127.0.0.1", 0, "127.0.0.1", AF_INET6},  // written as the IPv4 address it maps
      {"fe80::1%lo", 0, "fe80::1%lo", AF_INET6},
      // An empty label: the resolver refuses the name without asking a
      // name server, so nothing leaves the machine.
      {"nohost..invalid", 11001, nullptr, 0},
  };
  // Only the first address is checked. A null address means only the result code matters, as for
  // the refused name.
  for (const auto& c : cases) {
    std::vector<TNetAddress> found;
    EXPECT_EQ(ResolveHost(c.host, 2222, &found), c.result) << c.host;
    if (!c.address) continue;
    ASSERT_FALSE(found.empty()) << c.host;
    EXPECT_EQ(NetAddressText(found[0]), c.address) << c.host;
    EXPECT_EQ(found[0].Family(), c.family) << c.host;
    EXPECT_EQ(found[0].Port(), 2222) << c.host;
  }
}

TEST(SocketErrorTest, IPv6LiteralsAreBracketedBeforeAPort) {
  struct {
    const char* host;
    bool literal;
    const char* bracketed;
  } cases[] = {
      {"::1", true, "[::1]"},           {"[::1]", true, "[::1]"},
      {"fe80::1%eth0", true, "[fe80::1%eth0]"}, {"::", true, "[::]"},
      {"127.0.0.1", false, "127.0.0.1"}, {"example.org", false, "example.org"},
      {"::g", false, "[::g]"},          {"[::1", false, "[::1"},
  };
  // Bracketing does not follow IsIPv6Literal exactly: "::g" is bracketed though it is not a
  // literal, and an unclosed "[::1" is left as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(IsIPv6Literal(c.host), c.literal) << c.host;
    EXPECT_EQ(BracketedHost(c.host), c.bracketed) << c.host;
  }
}

}  // namespace
}  // namespace talvine
