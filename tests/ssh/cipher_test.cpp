#include "crypto/cipher.h"

#include "config/ssh_cipher_names.h"

#include "foundation/messages.h"
#include "ssh_test_support.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::FromHex;
using test::RaisedText;
using test::ToHex;

// Plaintext of every vector: the bytes 00 01 02 ... 1f.
std::vector<uint8_t> Plain() {
  std::vector<uint8_t> p(32);
  for (int i = 0; i < 32; i++) p[i] = uint8_t(i);
  return p;
}

struct Vector {
  const char* cipher;
  const char* key;
  const char* iv;  // "" for none given
  const char* expected;
};

// Produced with OpenSSL 3.0 (`L="-provider legacy -provider default"`):
//   openssl enc -CIPHER $L -nopad -K KEY -iv IV -in pt.bin | xxd -p
// with CIPHER des-cbc, des-ede3-cbc, bf-cbc, cast5-cbc, rc4 (no -iv),
// aes-128/192/256-cbc. SSH1 "3des": three passes,
//   enc -des-cbc -K k1 -iv 0 | enc -d -des-cbc -K k2 -iv 0 | enc -des-cbc -K k3 -iv IV
// (k3 = k1 for a 16-byte key). SSH1 "blowfish": every 4-byte word of the
// input reversed, enc -bf-cbc, every word of the output reversed.
const Vector kVectors[] = {
    {"des", "0123456789abcdef", "fedcba9876543210",
     "caae11d4e666aab32dedd4f339902812fb1ca714c130f31b6a5bb27ed5626f5d"},
    {"des", "0123456789abcdef", "", "3260266c2cf202e279cf70cd1dac09a5b218e9ca8b9251f24512cab9af4aae12"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123", "a1a2a3a4a5a6a7a8",
     "4177274647505b561827423edf058962343189aa26ee68a646bb4fe2d886c46c"},
    {"3des", "0123456789abcdef23456789abcdef01", "",
     "2361ace6c5171051462cfb2afa8757e25c5f1c2c57fc6294d83463f372808dd4"},
    {"blowfish", "00112233445566778899aabbccddeeff", "0102030405060708",
     "175ed21f303073d9acb8d5abfc90db61800982df37e6bd5aea688733bdc9ec77"},
    {"3des-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123", "1122334455667788",
     "bd51ffd097797b2def82655a4766bcbe737940062ff861a6c446a659250b59cb"},
    {"blowfish-cbc", "00112233445566778899aabbccddeeff", "0102030405060708",
     "7c9867d8c3d931788641d08169bb411e7f507d462dd8f8b116acc0c1b3501c97"},
    {"cast128-cbc", "00112233445566778899aabbccddeeff", "0102030405060708",
     "cb6017a15f8554a57d7cffcf06df51ca3ecbb5bec9c4068fc74a882961e572f9"},
    {"arcfour", "00112233445566778899aabbccddeeff", "",
     "855aae5496226782f050b3309948739b19d48143b5029d3978b811654de0f902"},
    {"aes128-cbc", "000102030405060708090a0b0c0d0e0f", "0f0e0d0c0b0a09080706050403020100",
     "03a9c8fe778fb8a8668359542ad4d584bce873fe4bc2ba36d6d8742b27cdd457"},
    {"aes192-cbc", "000102030405060708090a0b0c0d0e0f1011121314151617", "0f0e0d0c0b0a09080706050403020100",
     "24dde02534b1b808baeed7d34dc4fee88b66feb4149fe380d1b3e3eeb1886f0d"},
    {"aes256-cbc", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0f0e0d0c0b0a09080706050403020100", "e2e0f32d838289bdd02141678f4923f55121edd5acbafa2e8575466cd61abceb"},
    {"rijndael128-cbc", "000102030405060708090a0b0c0d0e0f", "0f0e0d0c0b0a09080706050403020100",
     "03a9c8fe778fb8a8668359542ad4d584bce873fe4bc2ba36d6d8742b27cdd457"},
    {"rijndael192-cbc", "000102030405060708090a0b0c0d0e0f1011121314151617", "0f0e0d0c0b0a09080706050403020100",
     "24dde02534b1b808baeed7d34dc4fee88b66feb4149fe380d1b3e3eeb1886f0d"},
    {"rijndael256-cbc", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0f0e0d0c0b0a09080706050403020100", "e2e0f32d838289bdd02141678f4923f55121edd5acbafa2e8575466cd61abceb"},
    {"rijndael-cbc@lysator.liu.se", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0f0e0d0c0b0a09080706050403020100", "e2e0f32d838289bdd02141678f4923f55121edd5acbafa2e8575466cd61abceb"},
    {"none", "", "", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
    // openssl enc -aes-*-ctr with the same key, IV and text
    {"aes128-ctr", "000102030405060708090a0b0c0d0e0f", "0f0e0d0c0b0a09080706050403020100",
     "20a8fb91b0495def0c16f6d760a3976557b7b6b6614b765376ab8bf755241f40"},
    {"aes192-ctr", "000102030405060708090a0b0c0d0e0f1011121314151617", "0f0e0d0c0b0a09080706050403020100",
     "2aa62323cb5d83fc1a9fa57b5686b9973c607a608ce0f58236997a5e5f16225a"},
    {"aes256-ctr", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "0f0e0d0c0b0a09080706050403020100", "72b0e13b4876492c7ba3cec1864f8baeff6c5339d5c1d1e023f2644effc194fe"},
};

void Init(CipherContext& context, const Vector& v) {
  const SshCipherRow* row = FindCipherByName(v.cipher);
  ASSERT_NE(row, nullptr);
  auto key = FromHex(v.key);
  auto iv = FromHex(v.iv);
  CipherInit(context, *row, key.data(), int(key.size()), iv.empty() ? nullptr : iv.data(), int(iv.size()),
             [](const std::string&) {});
}

TEST(CipherTable, KnownAnswersBothWaysAndAcrossCalls) {
  const auto plain = Plain();
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string(v.cipher) + " key " + v.key);
    CipherContext enc, dec;
    Init(enc, v);
    Init(dec, v);
    // Two calls: the chaining state carries over from one to the next.
    std::vector<uint8_t> out(32), back(32);
    CipherEncrypt(enc, out.data(), plain.data(), 16);
    CipherEncrypt(enc, out.data() + 16, plain.data() + 16, 16);
    EXPECT_EQ(ToHex(out), v.expected);
    CipherDecrypt(dec, back.data(), out.data(), 16);
    CipherDecrypt(dec, back.data() + 16, out.data() + 16, 16);
    EXPECT_EQ(back, plain);
    // In place, as the packet layer may use it.
    CipherContext inPlace;
    Init(inPlace, v);
    std::vector<uint8_t> data = plain;
    CipherEncrypt(inPlace, data.data(), data.data(), 32);
    EXPECT_EQ(ToHex(data), v.expected);
  }
}

// Whole packets through the authenticated ciphers, against vectors built
// with Python's cryptography package from OpenSSH's descriptions (key bytes
// 0x40.., GCM IV bytes 0x80.., sequence number 7). Open undoes Seal and
// refuses a changed byte; GCM's IV counts packets, so the next seal differs.
TEST(CipherTable, AuthenticatedCiphersSealAndOpenWholePackets) {
  const auto packet = FromHex("00000010055e0000000568656c6c6f0001020304");
  struct Case {
    const char* cipher;
    const char* expected;
  } cases[] = {
      {"chacha20-poly1305@openssh.com",
       "f38eb4fa5a0a7b33a1295674fb7265fc93a0d949bee52c3addfad35e6a1f82c3a3ca06a3"},
      {"aes128-gcm@openssh.com", "000000101ec542e235f6f736476a6ce356243acc73a36dfcaf3bce451a63c5428bf05346"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const SshCipherRow& row = *FindCipherByName(c.cipher);
    std::vector<uint8_t> key, iv;
    for (int i = 0; i < row.keyLength; i++) key.push_back(uint8_t(0x40 + i));
    for (int i = 0; i < CipherIvLength(row); i++) iv.push_back(uint8_t(0x80 + i));
    CipherContext sealer, opener;
    CipherInit(sealer, row, key.data(), int(key.size()), iv.data(), int(iv.size()));
    CipherInit(opener, row, key.data(), int(key.size()), iv.data(), int(iv.size()));
    ASSERT_EQ(sealer.TagLength(), 16);
    std::vector<uint8_t> sealed(packet.size() + 16), opened(packet.size());
    sealer.Engine().Seal(7, packet.data(), packet.size(), sealed.data());
    EXPECT_EQ(ToHex(sealed), c.expected);
    EXPECT_EQ(opener.Engine().PacketLength(7, sealed.data()), 16u);
    std::vector<uint8_t> changed = sealed;
    changed[9] ^= 0x20;
    EXPECT_FALSE(opener.Engine().Open(7, changed.data(), packet.size(), opened.data()));
    ASSERT_TRUE(opener.Engine().Open(7, sealed.data(), packet.size(), opened.data()));
    EXPECT_EQ(opened, packet);
    std::vector<uint8_t> next(sealed.size());
    sealer.Engine().Seal(8, packet.data(), packet.size(), next.data());
    EXPECT_NE(next, sealed);
    ASSERT_TRUE(opener.Engine().Open(8, next.data(), packet.size(), opened.data()));
    EXPECT_EQ(opened, packet);
  }
}

// The host options name ciphers by the same list (the configuration sits
// below the SSH code and cannot ask the table); the two must agree.
TEST(CipherTable, RowsInTheOrderTheHostOptionsStore) {
  ASSERT_EQ(SshCipherCount(), 21);
  ASSERT_EQ(kSshCipherCount, SshCipherCount());
  for (int i = 0; i < kSshCipherCount; i++) EXPECT_EQ(CipherName(i), kSshCipherNames[i]);
  EXPECT_EQ(CipherName(3), "blowfish");  // the default of SSH_CIPHER
  EXPECT_EQ(CipherIndexByName("AES128-CBC"), 8);
  EXPECT_EQ(CipherIndexByName("aes512-cbc"), -1);
  EXPECT_EQ(FindCipherByName("twofish"), nullptr);
  EXPECT_EQ(CipherSsh1Number(3), 6);
  EXPECT_EQ(CipherSsh1Number(8), kSsh2OnlyCipher);
  EXPECT_EQ(CipherByNumber(3)->name, std::string("3des"));
  EXPECT_EQ(CipherNameByNumber(6), "blowfish");
  EXPECT_EQ(CipherNameByNumber(5), "<unknown>");
  EXPECT_EQ(CipherNameByNumber(kSsh2OnlyCipher), "<unknown>");
}

TEST(CipherTable, BadKeysIvsAndLengthsGiveTheirTexts) {
  uint8_t key[32] = {}, iv[16] = {}, data[48] = {};
  const SshCipherRow& aes = *FindCipherByName("aes128-cbc");
  const SshCipherRow& cast = *FindCipherByName("cast128-cbc");
  CipherContext c;
  EXPECT_EQ(RaisedText([&] { CipherInit(c, aes, key, 4, iv, 16); }),
            AsRaised(FORMAT_MSG(CIPHER_ERROR_SET_KEY, 4, "aes128-cbc")));
  EXPECT_EQ(RaisedText([&] { CipherInit(c, aes, key, 16, iv, 8); }),
            AsRaised(FORMAT_MSG(CIPHER_ERROR_SET_KEY_IV, 8, "aes128-cbc")));
  EXPECT_EQ(RaisedText([&] { CipherInit(c, aes, key, 16, nullptr, 0); }), AsRaised(MSG(CIPHET_ERROR_NO_IV)));
  EXPECT_EQ(RaisedText([&] { CipherInit(c, cast, key, 16, nullptr, 0); }), AsRaised(MSG(CIPHER_ERROR_NO_IV)));
  CipherInit(c, aes, key, 16, iv, 16);
  EXPECT_EQ(RaisedText([&] { CipherEncrypt(c, data, data, 40); }), AsRaised(FORMAT_MSG(CIPHER_ERROR_ENC_LEN, 40)));
  EXPECT_EQ(RaisedText([&] { CipherDecrypt(c, data, data, 12); }), AsRaised(FORMAT_MSG(CIPHER_ERROR_DEC_LEN, 12)));
}

TEST(CipherTable, DesWarningShowsOnceAndTheConnectionGoesOn) {
  std::vector<std::string> notices;
  const CipherNoticeSink sink = [&](const std::string& text) { notices.push_back(text); };
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CipherContext a, b;
  CipherInit(a, *FindCipherByName("des"), key, 8, nullptr, 0, sink);
  CipherInit(b, *FindCipherByName("des"), key, 8, nullptr, 0, sink);
  // Another test of this process may have shown it already.
  EXPECT_LE(notices.size(), 1u);
  for (const auto& n : notices)
    EXPECT_EQ(n, "Warning: use of DES is strongly discouraged due to cryptographic weaknesses");
}

// The SSH1 key file form: MD5("test passphrase") is key and IV. Produced with
//   K=$(printf 'test passphrase' | openssl md5) and the three SSH1 3des passes
//   above with k1 = k3 = K[0..7], k2 = K[8..15], IV = K[0..7].
TEST(CipherTable, KeyFromPassphrase) {
  CipherContext c;
  CipherSetKeyFromPassphrase(c, *FindCipherByName("3des"), "test passphrase");
  auto data = Plain();
  CipherEncrypt(c, data.data(), data.data(), 32);
  EXPECT_EQ(ToHex(data), "8a683780470fa984446f52f6c3019d496927c009783ada0480621601376ee4d6");
}

}  // namespace
}  // namespace talvine
