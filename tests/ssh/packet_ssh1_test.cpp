/*
 * Drives the SSH1 packet layer through pairs of PacketPeer objects: a client writes into its
 * memory stream, Carry moves those bytes to the server, and the server's ReadPacket either decodes
 * them or raises. The tests pin the plain frame layout byte for byte and the round trips under
 * several cipher numbers, with and without compression. They also cover the DES notice shown once
 * per process, the texts raised for damaged frames, the rule that bare messages carry nothing, and
 * the argument checks on the session key and on compression. Every error is compared as text
 * through RaisedText and AsRaised.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "packet_fixture.h"
#include "ssh/crc32.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::Carry;
using test::FromHex;
using test::PacketPeer;
using test::RaisedText;
using test::ReceiveString;
using test::Send;
using test::ToHex;

// Both peers install this one key, so the two ends agree whatever cipher number a case picks. It
// is 32 bytes long, the length SessionKeyAndCompressionChecks also passes by hand.
const std::vector<uint8_t> kSessionKey = FromHex("00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");

TEST(Ssh1Packets, FrameLayoutWithoutCipher) {
  // No session key is set, so the frame goes out unencrypted and can be compared with a literal.
  PacketPeer client(false);
  client.layer.BeginPacket(5);
  client.layer.Outgoing().PutRaw("ab", 2);
  client.layer.SendPacket();
  client.layer.FlushOutput();
  // length 7 (type, data, check bytes), one zero byte of padding, then the
  // CRC over padding, type and data.
  const uint8_t body[] = {0, 5, 'a', 'b'};
  char crc[9];
  // %08x gives eight hex digits, most significant first, to match the four check bytes as ToHex
  // prints them. The ninth char holds the terminator.
  std::snprintf(crc, sizeof crc, "%08x", SshCrc32(body, 4));
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(client.stream.written.data()), client.stream.written.size()),
            std::string("00000007") + "00" + "056162" + crc);
}

TEST(Ssh1Packets, RoundTripThroughEverySsh1CipherAndCompression) {
  struct Case {
    int cipherNumber;
    bool compress;
  } cases[] = {{0, false}, {2, false}, {3, false}, {6, false}, {3, true}};
  // At 7 and 8 the sizes cross the 8-byte SSH1 block, and they run up to 60000. Each payload ends
  // in MARKER, so the wire search has a fixed tail.
  const size_t sizes[] = {0, 1, 3, 4, 7, 8, 100, 5000, 60000};
  for (const auto& c : cases) {
    SCOPED_TRACE(CipherNameByNumber(c.cipherNumber) + (c.compress ? " zlib" : ""));
    PacketPeer client(false), server(false);
    for (auto* peer : {&client, &server}) {
      // Key and compression are set on both ends, because each side encrypts, decrypts and
      // inflates with its own state.
      peer->layer.SetSsh1SessionKey(kSessionKey.data(), int(kSessionKey.size()), c.cipherNumber);
      if (c.compress) peer->layer.StartSsh1Compression(6);
    }
    // Every packet is queued before any is carried, so the receiver must cut one contiguous run of
    // bytes into frames.
    for (size_t size : sizes) Send(client, 17, std::string(size, 'w') + "MARKER");
    if (c.cipherNumber != 0) {
      // For sizes of 3 or more, "wwwMARKER" is in the plaintext, so finding it here would mean the
      // cipher left the data readable.
      EXPECT_EQ(client.stream.written.find("wwwMARKER"), std::string::npos);
    }
    Carry(client, server);
    for (size_t size : sizes) EXPECT_EQ(ReceiveString(server, 17), std::string(size, 'w') + "MARKER");
  }
}

// The DES warning goes to the connection's own diagnostics, once per
// process: a fresh process (the death test's child) shows it for the first
// DES key and not for the second.
TEST(Ssh1Packets, TheDesWarningGoesToTheLayersDiagnosticsOnce) {
  // The threadsafe style re-runs the test binary for the child, so the child starts with no notice
  // shown yet, whatever earlier tests did in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::string> seen;
        for (int i = 0; i < 2; ++i) {
          PacketPeer peer(false);
          // Each of the two layers gets its own sink that appends to the same vector, so a second
          // copy of the notice would show up as a second element.
          peer.layer.SetDiagnosticSink([&](const std::string& text) { seen.push_back(text); });
          peer.layer.SetSsh1SessionKey(kSessionKey.data(), int(kSessionKey.size()), 2);
        }
        const std::vector<std::string> once = {
            "Warning: use of DES is strongly discouraged due to cryptographic weaknesses"};
        std::exit(seen == once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Ssh1Packets, BrokenPacketsGiveTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string expected;
  } cases[] = {
      {"check bytes", [](std::string& w) { w.back() ^= 1; }, "Corrupted check bytes on input."},
      {"type byte", [](std::string& w) { w[5] ^= 1; }, "Corrupted check bytes on input."},
      {"length too small", [](std::string& w) { w.replace(0, 4, std::string("\0\0\0\4", 4)); },
       "Bad packet length 4."},
      {"length too large", [](std::string& w) { w.replace(0, 4, std::string("\0\x04\0\x01", 4)); },
       "Bad packet length 262145."},
      {"truncated", [](std::string& w) { w.pop_back(); }, "Connection closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh peers for each case, so no case sees a layer that has already raised.
    PacketPeer client(false), server(false);
    Send(client, 17, "payload");
    // The damage edits client.stream.written in place, before Carry copies it. Dropping the last
    // byte leaves the frame short, so the reader hits the end of the stream rather than a
    // check-byte mismatch.
    c.damage(client.stream.written);
    Carry(client, server);
    EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised(c.expected));
  }
}

TEST(Ssh1Packets, BareMessagesMustBeEmpty) {
  PacketPeer client(false), server(false);
  client.layer.BeginPacket(kSsh1SmsgSuccess);
  client.layer.SendPacket();
  // IGNORE and DEBUG are consumed inside ReadPacket, so the second ReadPacket below reaches the
  // SUCCESS that carries a byte.
  Send(client, kSsh1MsgIgnore, "IgnoreMe_1");
  Send(client, kSsh1MsgDebug, "debug");
  client.layer.BeginPacket(kSsh1SmsgSuccess);
  // One payload byte on a message type that must be empty.
  client.layer.Outgoing().PutByte(0);
  client.layer.SendPacket();
  client.layer.FlushOutput();
  Carry(client, server);
  EXPECT_EQ(server.layer.ReadPacket(), kSsh1SmsgSuccess);
  EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised("Packet integrity error. (14)"));
  // The peer is told why, in a plain SSH1 DISCONNECT.
  SshBuffer wire;
  wire.Append(server.stream.written.data(), server.stream.written.size());
  // This length counts type, data and check bytes but not padding. Padding is 8 - length % 8, so 1
  // to 8 bytes: a length of 8 gives a full 8 bytes of padding.
  uint32_t length = wire.GetUint32();
  wire.Consume(8 - length % 8);  // padding
  EXPECT_EQ(wire.GetByte(), kSshMsgDisconnect);
  EXPECT_EQ(wire.GetString(), "Packet integrity error. (14)");
  EXPECT_EQ(wire.Length(), 4u);  // the check bytes
}

TEST(Ssh1Packets, SessionKeyAndCompressionChecks) {
  PacketPeer peer(false);
  EXPECT_EQ(RaisedText([&] { peer.layer.SetSsh1SessionKey(kSessionKey.data(), 32, 5); }),
            AsRaised(FORMAT_MSG(PACKET_UNKNOWN_CIPHER, 5)));
  // Cipher 3 refuses a 16-byte key and names that length in the text. The same cipher takes the
  // 32-byte key in the round-trip test.
  EXPECT_EQ(RaisedText([&] { peer.layer.SetSsh1SessionKey(kSessionKey.data(), 16, 3); }),
            AsRaised(FORMAT_MSG(PACKET_KEYLEN_TOO_SMALL, 16)));
  // The first start succeeds. A second start on the same layer raises, even at the same level.
  peer.layer.StartSsh1Compression(3);
  EXPECT_EQ(RaisedText([&] { peer.layer.StartSsh1Compression(3); }),
            AsRaised(MSG(PACKET_COMPRESSION_ALREADY_ENABLED)));
}

}  // namespace
}  // namespace talvine
