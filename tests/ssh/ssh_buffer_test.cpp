/*
 * Checks SshBuffer's wire format by writing values, comparing the bytes as hex and reading them
 * back: single bytes, 16- and 32-bit integers, length-prefixed strings and both bignum formats.
 * Malformed input is appended raw with Fill, and each read must raise its exact message text.
 * Further tests cover a string at the length limit, many interleaved appends and reads across
 * growth, and Swap and Wipe. Bn owns an OpenSSL BIGNUM for each case.
 */
#include "ssh/ssh_buffer.h"

#include <openssl/bn.h>

#include "foundation/messages.h"
#include "ssh_test_support.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::FromHex;
using test::RaisedText;
using test::ToHex;

// The BIGNUM is created at construction and freed in the destructor; the hex constructor parses
// with BN_hex2bn, which accepts a leading minus sign.
struct Bn {
  BIGNUM* bn = BN_new();
  explicit Bn(const char* hex) {
    BN_hex2bn(&bn, hex);
  }
  Bn() = default;
  ~Bn() { BN_free(bn); }
  // BN_bn2hex allocates the string, so it is copied and then released with OPENSSL_free.
  std::string Hex() const {
    char* s = BN_bn2hex(bn);
    std::string out = s;
    OPENSSL_free(s);
    return out;
  }
};

// Only unread bytes are shown, so the hex shrinks as values are read.
std::string Contents(const SshBuffer& b) { return ToHex(b.Data(), b.Length()); }

// Appends the decoded bytes raw, with no length prefix, to build input exactly as a peer would
// send it.
SshBuffer& Fill(SshBuffer& b, const std::string& hex) {
  auto bytes = FromHex(hex);
  b.Append(bytes.data(), bytes.size());
  return b;
}

TEST(SshBufferEncoding, ScalarsAndStringsAreBigEndianWithLengths) {
  SshBuffer b;
  b.PutByte(0xAB);
  b.PutUint16(0x0102);
  b.PutUint32(0xDEADBEEF);
  b.PutString("ssh");
  b.PutBytes("", 0);
  b.PutRaw("xy", 2);
  // ab, then 0102, then deadbeef, then length 00000003 with "ssh" as 737368, the empty PutBytes as
  // length 00000000, and the raw 7879 with no length.
  EXPECT_EQ(Contents(b), "ab0102deadbeef00000003737368000000007879");
  EXPECT_EQ(b.GetByte(), 0xAB);
  EXPECT_EQ(b.GetUint16(), 0x0102);
  EXPECT_EQ(b.GetUint32(), 0xDEADBEEFu);
  EXPECT_EQ(b.GetString(), "ssh");
  // The zero-length PutBytes reads back as an empty string; the two raw bytes stay unread.
  EXPECT_EQ(b.GetString(), "");
  EXPECT_EQ(b.Length(), 2u);
}

struct BignumCase {
  const char* value;
  const char* wire;
};

// Writes each value, compares the wire bytes and reads it back.
void ExpectBignumRoundTrips(const std::vector<BignumCase>& cases, void (SshBuffer::*put)(const BIGNUM*),
                            void (SshBuffer::*get)(BIGNUM*)) {
  // The put and get members are passed as pointers, so one loop checks both bignum formats.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bn value(c.value);
    SshBuffer b;
    (b.*put)(value.bn);
    EXPECT_EQ(Contents(b), c.wire);
    Bn back;
    (b.*get)(back.bn);
    EXPECT_EQ(BN_cmp(back.bn, value.bn), 0) << back.Hex();
    // Reading back must consume exactly the bytes written.
    EXPECT_EQ(b.Length(), 0u);
  }
}

// The examples of RFC 4251 section 5, both ways.
TEST(SshBufferEncoding, Mpints) {
  // Two's complement with minimal length: 0x80 needs a leading 00 to stay positive (length 2),
  // -0x80 is the single byte 80, and zero has an empty body.
  ExpectBignumRoundTrips({{"0", "00000000"},
                          {"09A378F9B2E332A7", "0000000809a378f9b2e332a7"},
                          {"80", "000000020080"},
                          {"-1234", "00000002edcc"},
                          {"-DEADBEEF", "00000005ff21524111"},
                          {"-80", "0000000180"},
                          {"7F", "000000017f"}},
                         &SshBuffer::PutBignum2, &SshBuffer::GetBignum2);
}

TEST(SshBufferEncoding, Ssh1IntegersCarryTheirBitCount) {
  // A 16-bit bit count precedes the magnitude: 0x1234 has 13 bits, so 000d; 0xFF00FF has 24, so
  // 0018; zero is 0000 with no bytes.
  ExpectBignumRoundTrips({{"0", "0000"}, {"1234", "000d1234"}, {"FF00FF", "0018ff00ff"}}, &SshBuffer::PutBignum1,
                         &SshBuffer::GetBignum1);
  // This format has no sign, so writing a negative value raises.
  Bn negative("-5");
  SshBuffer b;
  EXPECT_EQ(RaisedText([&] { b.PutBignum1(negative.bn); }), AsRaised(MSG(BUFFER_ERROR_PUT_BIGNUM)));
}

// Every length a peer sends is checked before it is used.
TEST(SshBufferChecks, MalformedInputGivesItsErrorText) {
  // The string-over-limit case (length 0x40001 with no data behind it) shows the limit is checked
  // before the available bytes.
  struct Case {
    const char* name;
    const char* bytes;
    std::function<void(SshBuffer&)> read;
    std::string expected;
  } cases[] = {
      {"uint32 from 3 bytes", "010203", [](SshBuffer& b) { b.GetUint32(); },
       FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 4, 3)},
      {"byte from nothing", "", [](SshBuffer& b) { b.GetByte(); }, FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 1, 0)},
      {"string longer than the data", "0000000a616263", [](SshBuffer& b) { b.GetString(); },
       FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 10, 3)},
      {"string over the limit", "00040001", [](SshBuffer& b) { b.GetString(); },
       FORMAT_MSG(BUFFER_ERROR_BAD_LEN, 0x40001u)},
      {"huge string length", "ffffffff", [](SshBuffer& b) { b.GetStringView(); },
       FORMAT_MSG(BUFFER_ERROR_BAD_LEN, 0xFFFFFFFFu)},
      {"mpint longer than the data", "00000005ff21", [](SshBuffer& b) { Bn n; b.GetBignum2(n.bn); },
       FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 5, 2)},
      {"SSH1 integer longer than the data", "0040aabb", [](SshBuffer& b) { Bn n; b.GetBignum1(n.bn); },
       MSG(BUFFER_ERROR_GET_BIGNUM)},
      {"SSH1 integer without its count", "00", [](SshBuffer& b) { Bn n; b.GetBignum1(n.bn); },
       FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 2, 1)},
      {"consume past the end", "0102", [](SshBuffer& b) { b.Consume(3); }, MSG(BUFFER_ERROR_UNDERFLOW_CONSUME)},
      {"cut past the start", "0102", [](SshBuffer& b) { b.ConsumeEnd(3); },
       MSG(BUFFER_ERROR_UNDERFLOW_CONSUME_END)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SshBuffer b;
    Fill(b, c.bytes);
    EXPECT_EQ(RaisedText([&] { c.read(b); }), AsRaised(c.expected));
  }
}

TEST(SshBufferChecks, StringAtTheLimitIsAccepted) {
  SshBuffer b;
  // A string of exactly kMaxStringLength is accepted, so the limit is inclusive.
  std::string big(SshBuffer::kMaxStringLength, 'z');
  b.PutString(big);
  EXPECT_EQ(b.GetString(), big);
}

// Growth and compaction keep the unread bytes in order.
TEST(SshBufferStorage, ManyAppendsAndConsumesKeepTheStream) {
  SshBuffer b;
  std::string expected;
  uint32_t next = 0, read = 0;
  // Each round appends 300 + 7 × round integers (1693 in the last round) and reads back down to
  // 4000 bytes, so the buffer keeps growing with a consumed prefix in front; sequence numbers
  // prove order.
  for (int round = 0; round < 200; round++) {
    for (int i = 0; i < 300 + round * 7; i++) b.PutUint32(next++);
    while (b.Length() > 4000) EXPECT_EQ(b.GetUint32(), read++);
  }
  while (b.Length()) EXPECT_EQ(b.GetUint32(), read++);
  // Every integer written was read back.
  EXPECT_EQ(read, next);
}

TEST(SshBufferStorage, WipeForgetsAndSwapExchanges) {
  SshBuffer a, b;
  a.PutString("secret");
  b.PutByte(7);
  // Swap exchanges the whole contents, unread positions included, as the reads after it show.
  a.Swap(b);
  EXPECT_EQ(a.GetByte(), 7);
  EXPECT_EQ(b.GetString(), "secret");
  b.PutString("again");
  // Wipe leaves nothing unread after the "again" string.
  b.Wipe();
  EXPECT_EQ(b.Length(), 0u);
}

}  // namespace
}  // namespace talvine
