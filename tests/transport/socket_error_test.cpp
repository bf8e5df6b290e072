#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <string>

#include "foundation/messages.h"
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
  for (const auto& c : cases) {
    EXPECT_EQ(WsaCodeFromErrno(c.error), c.code) << c.text;
    EXPECT_STREQ(SocketErrorText(c.code), c.text);
  }
}

TEST(SocketErrorTest, ResolverFailuresMapToTheHostCodes) {
  EXPECT_EQ(WsaCodeFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WsaCodeFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(WsaCodeFromResolver(EAI_FAIL, 0), 11003);
  EXPECT_EQ(WsaCodeFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_STREQ(SocketErrorText(11004), "Valid name, no data record of requested type");
}

TEST(SocketErrorTest, EveryKnownCodeHasItsOwnTextAndOthersTheUnknownOne) {
  // The 41 codes with texts of their own, from 10004 to 11004.
  int known = 0;
  for (int code = 10000; code < 11100; ++code)
    if (std::string(SocketErrorText(code)) != MSG(WSA_ERROR_UNKNOWN)) ++known;
  EXPECT_EQ(known, 41);
  EXPECT_STREQ(SocketErrorText(ENOENT), MSG(WSA_ERROR_UNKNOWN));
}

TEST(SocketErrorTest, DottedLiteralsNeedNoLookup) {
  struct {
    const char* host;
    int result;
    const char* address;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1"},
      {"127.1", 0, "127.0.0.1"},  // the short forms inet_addr accepts
      {"localhost", 0, "127.0.0.1"},
      // An empty label: the resolver refuses the name without asking a
      // name server, so nothing leaves the machine.
      {"nohost..invalid", 11001, nullptr},
  };
  for (const auto& c : cases) {
    in_addr address{};
    EXPECT_EQ(ResolveIPv4(c.host, &address), c.result) << c.host;
    if (c.address) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &address, text, sizeof text);
      EXPECT_STREQ(text, c.address);
    }
  }
}

}  // namespace
}  // namespace talvine
