#include "ssh/mac.h"

#include "foundation/messages.h"
#include "ssh_test_support.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::FromHex;
using test::RaisedText;
using test::ToHex;

// Produced with OpenSSL 3.0 over the sequence number 7 and the bytes 00..1f:
//   printf '00000007' | xxd -r -p > m.bin; head -c 32 pt.bin >> m.bin
//   openssl dgst -DIGEST -mac HMAC -macopt hexkey:KEY -provider legacy -provider default m.bin
// The -96 rows are the first 12 bytes of their digest's value.
TEST(MacTable, KnownAnswers) {
  const std::string key20 = "000102030405060708090a0b0c0d0e0f10111213";
  const std::string key16 = "000102030405060708090a0b0c0d0e0f";
  const std::string key32 = key16 + "101112131415161718191a1b1c1d1e1f";
  const std::string key64 = key32 + "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";
  struct Case {
    const char* name;
    std::string key;
    const char* expected;
  } cases[] = {
      {"hmac-sha1", key20, "efa6b9b8eefae139d0411ef5e3c7e7ab4c0d68c2"},
      {"hmac-sha1-96", key20, "efa6b9b8eefae139d0411ef5"},
      {"hmac-md5", key20, "d4ead4e0cfb25c7bbf46fa2cb7c0db76"},
      {"hmac-md5-96", key20, "d4ead4e0cfb25c7bbf46fa2c"},
      {"hmac-ripemd160", key20, "5750e6c859bba414895616d5c6a6a02c2c3729e4"},
      // SSH_BUG_MAC_KEY16: 16-byte keys whatever the digest.
      {"hmac-sha1", key16, "c10db6477f1aff033f32c6add69eb27707ac1757"},
      {"hmac-md5", key16, "fa59690cc712e456d50aff17ad556117"},
      // The encrypt-then-MAC rows compute the same HMAC, over other bytes.
      {"hmac-sha2-256", key32, "f5e449b04219683b06d60e6973b17c909ee54bdcefb178b0f5573cdb3fd1d115"},
      {"hmac-sha2-256-etm@openssh.com", key32, "f5e449b04219683b06d60e6973b17c909ee54bdcefb178b0f5573cdb3fd1d115"},
      {"hmac-sha2-512", key64,
       "0c9b0bad057686eeb20e63d27f2c10f106b825a190e66a085c970d2779e76a58bf597c35a6ac06f0d5aa1db9ef8c065b42564fccb7302de908dd4b4bd0aac68b"},
      {"hmac-sha1-etm@openssh.com", key20, "efa6b9b8eefae139d0411ef5e3c7e7ab4c0d68c2"},
  };
  std::vector<uint8_t> data(32);
  for (int i = 0; i < 32; i++) data[i] = uint8_t(i);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " key " + c.key);
    MacContext mac;
    ASSERT_EQ(MacSetup(mac, c.name), 0);
    auto key = FromHex(c.key);
    mac.SetKey(key.data(), key.size());
    std::vector<uint8_t> out(mac.Length());
    // Twice: the keyed state is reused from packet to packet.
    for (int round = 0; round < 2; round++) {
      MacCompute(mac, 7, data.data(), data.size(), out.data());
      EXPECT_EQ(ToHex(out), c.expected);
    }
  }
}

TEST(MacTable, UnknownNamesAndMissingKeys) {
  MacContext mac;
  EXPECT_EQ(MacSetup(mac, "hmac-sha3-512"), -1);
  EXPECT_EQ(MacSetup(mac, "HMAC-SHA1-96"), 0);
  EXPECT_EQ(mac.Length(), 12);
  uint8_t out[20];
  EXPECT_EQ(RaisedText([&] { MacCompute(mac, 0, out, 0, out); }), AsRaised(MSG(MAC_ERROR_NO_KEY)));
  EXPECT_EQ(SshMacCount(), 10);
}

}  // namespace
}  // namespace talvine
