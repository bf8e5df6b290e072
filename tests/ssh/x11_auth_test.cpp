// X11 authorisation spoofing: the check and rewrite of the client's
// connection setup, the xauth output reader and the xauth lookup itself.
#include "ssh/x11_auth.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../peers/ssh_peers.h"
#include "ssh_test_support.h"

namespace talvine {
namespace {

using test::FromHex;
using test::ToHex;
using Bytes = std::vector<uint8_t>;

// The fake cookie that Authorization() always hands out; a client setup is accepted only when it
// carries exactly these 16 bytes under MIT-MAGIC-COOKIE-1.
constexpr char kFakeHex[] = "00112233445566778899aabbccddeeff";
// The usual real cookie; a rewritten setup must carry these bytes in place of kFakeHex.
constexpr char kRealHex[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// Decodes `hex` byte by byte into cookie.data, so an empty string gives a cookie with no data.
TX11Cookie Cookie(const std::string& protocol, const std::string& hex) {
  TX11Cookie cookie;
  cookie.protocol = protocol;
  for (uint8_t b : FromHex(hex)) cookie.data.push_back(b);
  return cookie;
}

// The real cookie goes through a hex round trip, so an empty TX11Cookie gives an authorisation
// whose real protocol and data are both empty.
std::shared_ptr<const TX11Authorization> Authorization(const TX11Cookie& real) {
  auto a = std::make_shared<TX11Authorization>();
  a->fake = Cookie(kX11CookieProtocol, kFakeHex);
  a->real = Cookie(real.protocol, ToHex(real.data.data(), real.data.size()));
  return a;
}

// A client's connection setup, protocol 11.0, in the byte order `order`.
Bytes SetupPacket(char order, const std::string& name, const std::string& dataHex, const std::string& after = "") {
  // The header starts with the byte-order byte and one unused byte; together with the four 16-bit
  // fields and two trailing zeros it is 12 bytes long.
  Bytes p = {static_cast<uint8_t>(order), 0};
  // Writes low byte first only for 'l' and high byte first for any other order; for example 11
  // becomes 0b 00 for 'l' and 00 0b for 'B'.
  auto put16 = [&](size_t v) {
    const uint8_t high = static_cast<uint8_t>(v >> 8), low = static_cast<uint8_t>(v);
    p.push_back(order == 'l' ? low : high);
    p.push_back(order == 'l' ? high : low);
  };
  const Bytes data = FromHex(dataHex);
  put16(11);
  put16(0);
  // The header carries the unpadded lengths; the padding that follows them is never counted.
  put16(name.size());
  put16(data.size());
  p.insert(p.end(), {0, 0});
  p.insert(p.end(), name.begin(), name.end());
  // Rounds up to a multiple of four: 12 header bytes plus the 18-byte name give 30, which becomes
  // 32.
  p.resize((p.size() + 3) & ~size_t{3});
  p.insert(p.end(), data.begin(), data.end());
  // Pads the cookie data the same way: a 5-byte cookie after a 32-byte prefix ends at 37 and is
  // padded to 40.
  p.resize((p.size() + 3) & ~size_t{3});
  // `after` is appended unpadded; it stands for bytes the client sends in the same read after its
  // setup.
  p.insert(p.end(), after.begin(), after.end());
  return p;
}

// Byte 0x42 marks big-endian and 0x6c little-endian; the lengths 0012 and 0010 (or 1200 and 1000)
// are 18 and 16, and only the trailing cookie differs between input and output.
TEST(X11SetupFilter, HandWrittenSetupsInBothByteOrdersAreRewritten) {
  // "MIT-MAGIC-COOKIE-1" is 18 bytes (0x12), padded with two zeros.
  const std::string name = ToHex(reinterpret_cast<const uint8_t*>(kX11CookieProtocol), 18);
  const struct {
    std::string in, out;
  } cases[] = {
      {"42000000000b" "0012" "0010" "0000" + name + "0000" + kFakeHex,
       "42000000000b" "0012" "0010" "0000" + name + "0000" + kRealHex},
      {"6c000b000000" "1200" "1000" "0000" + name + "0000" + kFakeHex,
       "6c000b000000" "1200" "1000" "0000" + name + "0000" + kRealHex},
  };
  // A fresh filter for each case, because a filter keeps its state once it has seen a setup.
  for (const auto& c : cases) {
    TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
    Bytes bytes = FromHex(c.in);
    // Filter rewrites the buffer in place and reports its verdict.
    EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kRewritten) << c.in;
    EXPECT_EQ(ToHex(bytes), c.out);
  }
}

TEST(X11SetupFilter, TheRealCookieTakesTheFakeOnesPlaceWhateverItsLength) {
  const struct {
    const char* what;
    TX11Cookie real;
  } reals[] = {
      {"16 bytes", Cookie(kX11CookieProtocol, kRealHex)},
      {"5 bytes, padded", Cookie(kX11CookieProtocol, "0102030405")},
      {"none: no authorisation", TX11Cookie()},
  };
  // Split into two literals because a \x escape swallows every hex digit after it, so "\x00abcd"
  // would not give the four letters.
  const std::string after = "\x62\x00\x05\x00" "abcd";  // a request sent before the reply
  for (const auto& r : reals)
    for (char order : {'B', 'l'}) {
      // The expected bytes are rebuilt from the real protocol and data, so the header's lengths
      // and the padding change with the real cookie while `after` is kept.
      TX11SetupFilter filter(Authorization(r.real));
      Bytes bytes = SetupPacket(order, kX11CookieProtocol, kFakeHex, after);
      EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kRewritten) << r.what << order;
      const std::string realHex = ToHex(r.real.data.data(), r.real.data.size());
      EXPECT_EQ(ToHex(bytes), ToHex(SetupPacket(order, r.real.protocol, realHex, after))) << r.what << order;
    }
  // No authorisation in the client's byte order, by hand.
  TX11SetupFilter filter(Authorization(TX11Cookie()));
  // With no real authorisation, the name and data vanish and both lengths become zero.
  Bytes bytes = SetupPacket('l', kX11CookieProtocol, kFakeHex);
  filter.Filter(bytes);
  // Only the 12-byte little-endian header is left: 6c, pad, major 11, minor 0, then two zero
  // lengths and two zero bytes.
  EXPECT_EQ(ToHex(bytes), "6c000b000000000000000000");
}

TEST(X11SetupFilter, WhatDoesNotCarryTheFakeCookieIsRefused) {
  const struct {
    const char* what;
    Bytes setup;
  } cases[] = {
      {"wrong cookie", SetupPacket('B', kX11CookieProtocol, "00112233445566778899aabbccddeefe")},
      {"wrong cookie, little-endian", SetupPacket('l', kX11CookieProtocol, "ff112233445566778899aabbccddeeff")},
      {"real cookie instead of the fake", SetupPacket('l', kX11CookieProtocol, kRealHex)},
      {"short cookie", SetupPacket('B', kX11CookieProtocol, "00112233445566778899aabbccddee")},
      {"long cookie", SetupPacket('B', kX11CookieProtocol, std::string(kFakeHex) + "00")},
      {"other name of the same length", SetupPacket('B', "MIT-MAGIC-COOKIE-2", kFakeHex)},
      {"name in lower case", SetupPacket('l', "mit-magic-cookie-1", kFakeHex)},
      {"other protocol", SetupPacket('B', "XDM-AUTHORIZATION-1", kFakeHex)},
      {"no authorisation", SetupPacket('l', "", "")},
      {"unknown byte order", FromHex("58000b000000120010000000" + std::string(40, '0') + kFakeHex)},
  };
  for (const auto& c : cases) {
    TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
    Bytes bytes = c.setup;
    EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kRefused) << c.what;
    // A refused buffer is emptied, so nothing from it reaches the display.
    EXPECT_TRUE(bytes.empty()) << c.what;
    // The channel stays refused whatever follows.
    Bytes more = SetupPacket('B', kX11CookieProtocol, kFakeHex);
    // A correct setup sent after a refusal is still refused and emptied: refusal is final for the
    // filter.
    EXPECT_EQ(filter.Filter(more), TX11SetupFilter::kRefused) << c.what;
    EXPECT_TRUE(more.empty()) << c.what;
  }
}

// First header: big-endian, name length 0x13 (19) and data length 16. Second: little-endian, 18
// and 0x1000 (4096). Both are refused from the header alone, without waiting for the name and
// data.
TEST(X11SetupFilter, WrongLengthsAreRefusedBeforeTheRestArrives) {
  // Only the 12-byte header: 19-byte name, 16-byte data; and 18/4096.
  for (const char* header : {"42000000000b001300100000", "6c000b000000120000100000"}) {
    TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
    Bytes bytes = FromHex(header);
    EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kRefused) << header;
  }
}

TEST(X11SetupFilter, ASetupInPiecesWaitsUntilItIsWhole) {
  const std::string after = "\x62\x00\x05\x00" "abcd";
  for (char order : {'B', 'l'}) {
    const Bytes whole = SetupPacket(order, kX11CookieProtocol, kFakeHex, after);
    const std::string expected = ToHex(SetupPacket(order, kX11CookieProtocol, kRealHex, after));
    // The setup's own length, without the request that follows it.
    const size_t setupSize = whole.size() - after.size();
    // Two pieces, cut everywhere.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
      // A cut of 0 gives an empty first piece, and a cut at whole.size() gives an empty second
      // piece.
      Bytes first(whole.begin(), whole.begin() + static_cast<long>(cut));
      Bytes second(whole.begin() + static_cast<long>(cut), whole.end());
      const auto verdict = filter.Filter(first);
      // While the cut lies inside the setup, the first piece is held back and emptied; the second
      // call then returns the whole rewritten setup followed by `after`.
      if (cut < setupSize) {
        EXPECT_EQ(verdict, TX11SetupFilter::kNeedMore) << order << cut;
        EXPECT_TRUE(first.empty()) << order << cut;
        EXPECT_EQ(filter.Filter(second), TX11SetupFilter::kRewritten) << order << cut;
        EXPECT_EQ(ToHex(second), expected) << order << cut;
      } else {
        // Once the first piece holds the whole setup, it is rewritten at once, and any request
        // bytes in it are kept behind the setup.
        EXPECT_EQ(verdict, TX11SetupFilter::kRewritten) << order << cut;
        EXPECT_EQ(ToHex(first) + ToHex(second), expected) << order << cut;
        // After the rewrite, the rest of the data passes through untouched.
        EXPECT_EQ(filter.Filter(second), TX11SetupFilter::kPassed);
      }
    }
    // One byte at a time, with empty reads between.
    TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
      Bytes none;
      // An empty read returns kNeedMore while the setup is incomplete and kPassed afterwards.
      EXPECT_EQ(filter.Filter(none), i < setupSize ? TX11SetupFilter::kNeedMore : TX11SetupFilter::kPassed);
      Bytes one = {whole[i]};
      const auto verdict = filter.Filter(one);
      // Until the last setup byte arrives, each byte is held back and `one` comes back empty. That
      // last byte makes `one` the whole rewritten setup, and later bytes come back as they are; so
      // `out` builds up the expected stream.
      const auto wanted = i + 1 < setupSize    ? TX11SetupFilter::kNeedMore
                          : i + 1 == setupSize ? TX11SetupFilter::kRewritten
                                               : TX11SetupFilter::kPassed;
      EXPECT_EQ(verdict, wanted) << order << i;
      out += ToHex(one);
    }
    EXPECT_EQ(out, expected) << order;
  }
}

// The cookie differs only in its last byte, so the refusal can only come when that byte arrives.
TEST(X11SetupFilter, AWrongCookieInPiecesIsRefusedWhenItIsWhole) {
  const Bytes whole = SetupPacket('l', kX11CookieProtocol, "00112233445566778899aabbccddeefe");
  TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
  // All bytes but the last are buffered without a verdict.
  Bytes first(whole.begin(), whole.end() - 1), last = {whole.back()};
  EXPECT_EQ(filter.Filter(first), TX11SetupFilter::kNeedMore);
  EXPECT_EQ(filter.Filter(last), TX11SetupFilter::kRefused);
  EXPECT_TRUE(last.empty());
}

TEST(X11SetupFilter, LaterBytesPassUnchanged) {
  TX11SetupFilter filter(Authorization(Cookie(kX11CookieProtocol, kRealHex)));
  Bytes setup = SetupPacket('B', kX11CookieProtocol, kFakeHex);
  ASSERT_EQ(filter.Filter(setup), TX11SetupFilter::kRewritten);
  // Even bytes that look like a setup with the fake cookie are data now.
  const Bytes later = SetupPacket('B', kX11CookieProtocol, kFakeHex);
  Bytes bytes = later;
  EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kPassed);
  EXPECT_EQ(bytes, later);
}

TEST(X11SetupFilter, WithoutAnAuthorizationEverySetupIsRefused) {
  // Without an authorisation there is no cookie to compare against, so even a setup with no
  // authorisation is refused.
  TX11SetupFilter filter(nullptr);
  Bytes bytes = SetupPacket('B', "", "");
  EXPECT_EQ(filter.Filter(bytes), TX11SetupFilter::kRefused);
}

TEST(X11FakeCookie, IsSixteenFreshRandomBytesOfMitMagicCookie) {
  const TX11Cookie a = MakeFakeX11Cookie(), b = MakeFakeX11Cookie();
  EXPECT_EQ(a.protocol, "MIT-MAGIC-COOKIE-1");
  EXPECT_EQ(a.data.size(), 16u);
  // Two calls must give different bytes; equal results would mean the cookie is not freshly
  // generated.
  EXPECT_NE(ToHex(a.data.data(), a.data.size()), ToHex(b.data.data(), b.data.size()));
}

// The first MIT-MAGIC-COOKIE-1 line with well-formed hex wins. Hex is read in either case, and
// tabs and CRLF separate fields. Lines with odd-length hex, non-hex digits or an extra field are
// skipped, and a last line without a newline still counts. No valid line gives an empty cookie.
TEST(XauthList, TheFirstMitMagicCookieEntryIsTaken) {
  const struct {
    const char* output;
    const char* protocol;
    const char* hex;
  } cases[] = {
      {"vm/unix:10  MIT-MAGIC-COOKIE-1  00112233445566778899aabbccddeeff\n", "MIT-MAGIC-COOKIE-1",
       "00112233445566778899aabbccddeeff"},
      {"vm/unix:10  XDM-AUTHORIZATION-1  0011223344556677\n"
       "vm/unix:10 MIT-MAGIC-COOKIE-1 A0B1\n"
       "vm/unix:10 MIT-MAGIC-COOKIE-1 c0d1\n",
       "MIT-MAGIC-COOKIE-1", "a0b1"},
      {"vm/unix:10\tMIT-MAGIC-COOKIE-1\tabcd\r\n", "MIT-MAGIC-COOKIE-1", "abcd"},
      {"x MIT-MAGIC-COOKIE-1 abc\nx MIT-MAGIC-COOKIE-1 zz\nx MIT-MAGIC-COOKIE-1 ab cd\nx MIT-MAGIC-COOKIE-1 beef",
       "MIT-MAGIC-COOKIE-1", "beef"},
      {"", "", ""},
      {"x MIT-MAGIC-COOKIE-1\n", "", ""},
      {"x MIT-MAGIC-COOKIE-1 0g\n", "", ""},
  };
  for (const auto& c : cases) {
    const TX11Cookie cookie = ParseXauthList(c.output);
    EXPECT_EQ(cookie.protocol, c.protocol) << c.output;
    EXPECT_EQ(ToHex(cookie.data.data(), cookie.data.size()), c.hex) << c.output;
  }
  // Longer than any cookie xauth makes.
  const std::string huge = "x MIT-MAGIC-COOKIE-1 " + std::string(4098, 'a') + "\n";
  // 4098 hex digits would be 2049 bytes; such a line gives no data.
  EXPECT_TRUE(ParseXauthList(huge).data.empty());
}

// The display number is the port minus 6000 (6010 gives :10), and ports below 6000 give an empty
// name. Hosts that are empty, start with '-', contain spaces, shell characters, a slash or a NUL
// are refused with an empty name. "::1" is accepted.
TEST(X11DisplayName, FollowsThePortAndAdmitsOnlyPlainHostNames) {
  const struct {
    std::string host;
    int port;
    const char* display;
  } cases[] = {
      {"127.0.0.1", 6010, "127.0.0.1:10"},
      {"localhost", 6000, "localhost:0"},
      {"x-server.example_1", 6063, "x-server.example_1:63"},
      {"::1", 6001, "::1:1"},
      {"localhost", 5999, ""},
      {"localhost", 22, ""},
      {"", 6000, ""},
      {"-f", 6000, ""},
      {"a b", 6000, ""},
      {"$(touch x)", 6000, ""},
      {"host;id", 6000, ""},
      {"host/unix", 6000, ""},
      {std::string("local\0host", 10), 6000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(X11DisplayName(c.host, c.port), c.display) << c.host << ":" << c.port;
}

// xauth itself, reading the file XAUTHORITY names.
class XauthLookup : public ::testing::Test {
 protected:
  // Points XAUTHORITY at a file in a fresh directory, so xauth reads and writes only there; the
  // previous value is saved first.
  void SetUp() override {
    dir = test::MakeTempDir("talvine-xauth");
    const char* old = getenv("XAUTHORITY");
    // A null pointer records that XAUTHORITY was unset, so TearDown unsets it again instead of
    // setting an empty value.
    saved = old ? std::make_unique<std::string>(old) : nullptr;
    setenv("XAUTHORITY", (dir + "/auth").c_str(), 1);
  }
  void TearDown() override {
    if (saved)
      setenv("XAUTHORITY", saved->c_str(), 1);
    else
      unsetenv("XAUTHORITY");
    test::RemoveTree(dir);
  }
  std::string dir;
  std::unique_ptr<std::string> saved;
};

TEST_F(XauthLookup, FindsTheEntryForTheDisplay) {
  ASSERT_EQ(test::RunCommand("xauth -q add :71 MIT-MAGIC-COOKIE-1 " + std::string(kRealHex) + " 2>/dev/null"), 0);
  for (const char* display : {"127.0.0.1:71", "localhost:71"}) {
    const TX11Cookie cookie = FindXauthCookie(display);
    EXPECT_EQ(cookie.protocol, "MIT-MAGIC-COOKIE-1") << display;
    EXPECT_EQ(ToHex(cookie.data.data(), cookie.data.size()), kRealHex) << display;
  }
  // No entry exists for display 72, and an empty display finds nothing.
  EXPECT_TRUE(FindXauthCookie("127.0.0.1:72").protocol.empty());
  EXPECT_TRUE(FindXauthCookie("").protocol.empty());
}

// The auth file named by XAUTHORITY has never been created.
TEST_F(XauthLookup, NoFileMeansNoCookie) { EXPECT_TRUE(FindXauthCookie("localhost:71").data.empty()); }

TEST_F(XauthLookup, TheDisplayNeverReachesAShell) {
  // If any of these display strings reached a shell, its touch would create this file; the failing
  // stat shows that none did.
  const std::string marker = dir + "/ran";
  FindXauthCookie("$(touch " + marker + "):0");
  FindXauthCookie("`touch " + marker + "`:0");
  FindXauthCookie("x;touch " + marker + ";:0");
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);
}

}  // namespace
}  // namespace talvine
