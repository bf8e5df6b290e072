// The SSH1 test server's own primitives agree with Talvine's: each SSH1
// cipher keyed from a 32-byte session key (chaining across calls), the
// packet CRC, whole packet streams both ways with and without compression,
// RSA with SSH1's padding both ways, and its "attack" packet, which
// Talvine's detector must flag.
// A fault shared by the server and its selfcheck client shows up here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ssh/ssh_test_support.h"
#include "crypto/cipher.h"
#include "ssh/crc32.h"
#include "ssh/deattack.h"
#include "ssh/key_file.h"
#include "ssh/ssh_key.h"
#include "ssh1_peer.h"
#include "../ssh/packet_fixture.h"
#include "ssh_peers.h"

namespace talvine::test {
namespace {

// The lines ssh1_vectors.py prints for `args`.
std::vector<std::string> Vectors(const std::string& args) {
  // Runs the Python script through the shell with `args` appended as they stand, so a caller must
  // quote any argument the shell would split or drop, as the frames test does. The whole standard
  // output is read before it is split.
  const std::string out =
      CommandOutput("/usr/bin/python3 " TALVINE_SOURCE_DIR "/tests/peers/ssh1_server/ssh1_vectors.py " + args);
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on '\n'. Text after the last newline is dropped, and no output gives an empty vector,
  // which each test's size assertion catches.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

std::string Hex(const std::string& bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// For example, Repeat("41", 16) gives 32 hex digits, which is 16 bytes.
std::string Repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex;
  return out;
}

TEST(Ssh1ServerAgreement, CiphersMatchTalvinesAcrossCalls) {
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  // The first text is 16 bytes and the second is 16 + 8 = 24 bytes. Both are whole 8-byte blocks,
  // and the second is encrypted after the first on the same context.
  const std::vector<std::string> plains = {Repeat("41", 16), "0123456789abcdeffedcba9876543210" + Repeat("00", 8)};
  for (int number : {2, 3, 6}) {
    const std::vector<std::string> expected =
        Vectors("cipher " + std::to_string(number) + " " + key + " " + plains[0] + " " + plains[1]);
    ASSERT_EQ(expected.size(), 2u) << number;
    // The context is set up once per cipher, outside the call loop. A cipher that lost its
    // chaining state between calls would therefore match on call 0 and differ on call 1.
    CipherContext context;
    const std::vector<uint8_t> k = FromHex(key);
    CipherInit(context, *CipherByNumber(number), k.data(), int(k.size()), nullptr, 0);
    for (size_t i = 0; i < plains.size(); ++i) {
      const std::vector<uint8_t> plain = FromHex(plains[i]);
      std::vector<uint8_t> out(plain.size());
      CipherEncrypt(context, out.data(), plain.data(), plain.size());
      EXPECT_EQ(ToHex(out), expected[i]) << "cipher " << number << ", call " << i;
    }
  }
}

TEST(Ssh1ServerAgreement, PacketCrcMatchesTalvines) {
  const std::string data = "0000000000000001" "0e" "00000003616263";
  const std::vector<uint8_t> bytes = FromHex(data);
  const std::vector<std::string> crc = Vectors("crc " + data);
  ASSERT_EQ(crc.size(), 1u);
  char hex[9];
  // Zero-padded to 8 lowercase hex digits so it compares as text with the script's line.
  std::snprintf(hex, sizeof hex, "%08x", SshCrc32(bytes.data(), bytes.size()));
  EXPECT_EQ(crc[0], hex);
}

TEST(Ssh1ServerAgreement, PacketStreamsReadEachOtherBothWays) {
  const std::string key = "f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff";
  const std::vector<uint8_t> k = FromHex(key);
  // The empty payload, a single byte, a short payload and a 5003-byte payload that spans many
  // cipher blocks.
  const std::vector<std::string> payloads = {"", "a", std::string(100, 'w'), std::string(5000, 'x') + "end"};
  for (int number : {2, 3, 6}) {
    // Level 0 leaves compression off and 6 switches it on, so each cipher is checked both ways.
    for (int level : {0, 6}) {
      SCOPED_TRACE("cipher " + std::to_string(number) + ", zlib level " + std::to_string(level));
      const std::string keying = std::to_string(number) + " " + key + " " + std::to_string(level);
      PacketPeer talvine(false);
      talvine.layer.SetSsh1SessionKey(k.data(), int(k.size()), number);
      if (level) talvine.layer.StartSsh1Compression(level);

      std::string args = "frames " + keying;
      // Each payload's hex is wrapped in single quotes so the empty payload still reaches the
      // script as an argument.
      for (const std::string& p : payloads) args += " '" + Hex(p) + "'";
      const std::vector<std::string> stream = Vectors(args);
      ASSERT_EQ(stream.size(), 1u);
      const std::vector<uint8_t> bytes = FromHex(stream[0]);
      // The server's stream is queued as what Talvine reads, and each payload must come back in
      // the order it was sent.
      talvine.stream.toRead.assign(bytes.begin(), bytes.end());
      for (const std::string& p : payloads) EXPECT_EQ(ReceiveString(talvine, 17), p);

      // The same layer, with the same key and level, now writes. The script unframes what Talvine
      // wrote.
      for (const std::string& p : payloads) Send(talvine, 16, p);
      const std::vector<std::string> read = Vectors("unframe " + keying + " " + Hex(talvine.stream.written));
      ASSERT_EQ(read.size(), payloads.size());
      for (size_t i = 0; i < payloads.size(); ++i) {
        char length[9];
        // For example, the 5003-byte payload gives "0000138b", so its expected line is "16
        // 0000138b" followed by its hex.
        std::snprintf(length, sizeof length, "%08zx", payloads[i].size());
        EXPECT_EQ(read[i], "16 " + std::string(length) + Hex(payloads[i]));
      }
    }
  }
}

TEST(Ssh1ServerAgreement, RsaWithSsh1PaddingBothWays) {
  TSsh1Peer peer;
  const TSsh1UserKey key = peer.MakeUserKey("id_rsa1", "", 1024);
  SshKeyPtr loaded = LoadKeyFile(kKeyRsa1, key.path, "", nullptr);
  ASSERT_NE(loaded, nullptr);
  // A challenge with a leading zero byte, and a full 32-byte session key.
  for (const std::string value : {"00c0ffee", "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677"}) {
    // Drops the leading "0" digits rounded down to an even count, so whole zero bytes go. For
    // example, "00c0ffee" becomes "c0ffee", while a value starting with a nonzero byte is kept
    // whole.
    const std::string trimmed = value.substr(value.find_first_not_of('0') & ~size_t(1));
    const std::vector<std::string> sealed = Vectors("encrypt " + key.path + ".pub " + value);
    ASSERT_EQ(sealed.size(), 1u);
    const std::vector<uint8_t> c = FromHex(sealed[0]);
    // The script encrypted with the .pub file, and Talvine's private decrypt must yield the value
    // without its leading zero bytes.
    EXPECT_EQ(Hex(Ssh1PrivateDecrypt(std::string(c.begin(), c.end()), *loaded)), trimmed);

    const std::vector<uint8_t> plain = FromHex(trimmed);
    // In the other direction, Talvine encrypts with the loaded key and the script decrypts with
    // the private key file.
    const std::string mine = Ssh1PublicEncrypt(std::string(plain.begin(), plain.end()), *loaded);
    const std::vector<std::string> opened = Vectors("decrypt " + key.path + " " + Hex(mine));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], trimmed);
  }
}

TEST(Ssh1ServerAgreement, AttackPacketTripsTheDetector) {
  const std::vector<std::string> packet = Vectors("attack");
  ASSERT_EQ(packet.size(), 1u);
  const std::vector<uint8_t> bytes = FromHex(packet[0]);
  // The packet must be a whole number of 8-byte blocks before the detector is asked.
  ASSERT_EQ(bytes.size() % 8, 0u);
  SshAttackDetector detector;
  EXPECT_EQ(detector.Detect(bytes.data(), bytes.size()), SshAttackDetector::kAttack);
}

}  // namespace
}  // namespace talvine::test
