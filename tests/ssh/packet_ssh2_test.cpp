/*
 * Tests the SSH2 packet layer over in-memory PacketPeer pairs. It covers packets sent before and
 * after NEWKEYS under many cipher, MAC and compression sets, the zero padding of plain packets,
 * and the texts raised for bad lengths and malformed frames. It also covers MAC and tag failures
 * on flipped bits, strict key exchange, the handling of IGNORE, DEBUG and DISCONNECT, and how a
 * KEXINIT reaches an SshKexHandler during ReadPacket. MakeKeys gives both ends the same bytes.
 * SetNewKeys only prepares a direction, and either NEWKEYS or ActivateNewKeys switches to it.
 */
#include <cerrno>
#include <cstring>

#include "foundation/messages.h"
#include "packet_fixture.h"

namespace talvine {
namespace {

using test::AsRaised;
using test::Carry;
using test::FromHex;
using test::PacketPeer;
using test::RaisedText;
using test::ReceiveString;
using test::MakeKeys;
using test::Send;

// Sender and receiver switch at NEWKEYS; everything after it travels under
// the new cipher, MAC and compression and arrives intact, in order.
TEST(Ssh2Packets, RoundTripThroughEveryAlgorithmAfterNewkeys) {
  struct Case {
    const char* cipher;
    const char* mac;
    bool zlib;
  } cases[] = {
      {"aes128-cbc", "hmac-sha1", false},      {"aes192-cbc", "hmac-md5", false},
      {"aes256-cbc", "hmac-sha1-96", true},    {"3des-cbc", "hmac-md5-96", false},
      {"blowfish-cbc", "hmac-ripemd160", true}, {"cast128-cbc", "hmac-sha1", false},
      {"arcfour", "", false},                  {"rijndael-cbc@lysator.liu.se", "hmac-sha1", true},
      {"aes128-ctr", "hmac-sha2-256", false},  {"aes192-ctr", "hmac-sha2-512", true},
      {"aes256-ctr", "hmac-sha2-256-etm@openssh.com", false},
      {"aes128-ctr", "hmac-sha2-512-etm@openssh.com", true},
      {"3des-cbc", "hmac-sha1-etm@openssh.com", false},
      {"aes128-gcm@openssh.com", "", false},  {"aes256-gcm@openssh.com", "", true},
      {"chacha20-poly1305@openssh.com", "", false}, {"chacha20-poly1305@openssh.com", "", true},
  };
  // The sizes straddle a 16-byte block at 15, 16 and 17 and go past 32768 up to 100000, so large
  // payloads must cross whole. The MARKER tail gives the wire search a fixed text.
  const size_t sizes[] = {0, 1, 15, 16, 17, 255, 1000, 32768, 100000};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.mac + (c.zlib ? " zlib" : ""));
    PacketPeer client(true), server(true);
    // The level is set on the sender only. Whether zlib is used comes from the key set MakeKeys
    // builds for each end.
    client.layer.SetCompressionLevel(6);
    // This packet travels under the initial state, and the server must read it before it switches.
    Send(client, 50, "before keys");
    // The keys are only prepared here. The client switches when it sends NEWKEYS, and the server
    // when it reads it.
    client.layer.SetNewKeys(SshDirection::kSend, MakeKeys(c.cipher, c.mac, c.zlib));
    server.layer.SetNewKeys(SshDirection::kReceive, MakeKeys(c.cipher, c.mac, c.zlib));
    client.layer.BeginPacket(kSsh2MsgNewkeys);
    client.layer.SendPacket();
    for (size_t size : sizes) Send(client, 94, std::string(size, 'q') + "MARKER");
    client.layer.FlushOutput();
    // Nothing after NEWKEYS is readable on the wire.
    EXPECT_EQ(client.stream.written.find("qqqqMARKER"), std::string::npos);
    Carry(client, server);

    EXPECT_EQ(ReceiveString(server, 50), "before keys");
    EXPECT_EQ(server.layer.ReadPacket(), kSsh2MsgNewkeys);
    for (size_t size : sizes) EXPECT_EQ(ReceiveString(server, 94), std::string(size, 'q') + "MARKER");
    // The counter includes "before keys", NEWKEYS and the nine sized packets, so 2 + 9 = 11.
    // Outside strict mode the numbers run on across NEWKEYS.
    EXPECT_EQ(server.layer.ReceiveSequence(), 2u + std::size(sizes));
    EXPECT_EQ(client.layer.SendSequence(), server.layer.ReceiveSequence());
    // The row now in use carries the configured name, which shows the receive side really
    // switched.
    EXPECT_STREQ(server.layer.ReceiveCipher().Row()->name, c.cipher);
  }
}

TEST(Ssh2Packets, PlainPacketsHaveZeroPaddingToTheBlockSize) {
  PacketPeer client(true);
  for (std::string data : {"", "abc", "0123456789ab"}) {
    SCOPED_TRACE(data);
    Send(client, 94, data);
    const std::string& wire = client.stream.written;
    // Even empty data makes 16 bytes. Length, padding length, type and the string length come to
    // 10, and 6 bytes of padding round that up to 16. "abc" gives 13 + 11 = 24, and the 12-char
    // string gives 22 + 10 = 32, since a padding of 3 or 2 would fall below 4.
    ASSERT_GE(wire.size(), 16u);
    EXPECT_EQ(wire.size() % 8, 0u);
    uint32_t length = PeekUint32(reinterpret_cast<const uint8_t*>(wire.data()));
    // The length field does not count itself.
    EXPECT_EQ(length, wire.size() - 4);
    size_t padding = uint8_t(wire[4]);
    EXPECT_GE(padding, 4u);
    EXPECT_EQ(wire.size(), 5 + 1 + 4 + data.size() + padding);
    // With no cipher the padding bytes are all zero.
    EXPECT_EQ(wire.substr(wire.size() - padding), std::string(padding, '\0'));
    // Cleared so that each case examines only its own packet.
    client.stream.written.clear();
  }
}

TEST(Ssh2Packets, BadLengthsSendDisconnectAndEndTheConnection) {
  // 4 is below any legal packet, and one past kMaxSsh2PacketLength and 0xFFFFFFFF are above it.
  // Each must be refused from the first 8-byte block alone.
  for (uint32_t length : {4u, SshPacketLayer::kMaxSsh2PacketLength + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    PacketPeer server(true);
    uint8_t block[8] = {};
    PokeUint32(block, length);
    // Only one block is supplied. If the reader asked for more it would raise "Connection closed."
    // instead of the length text.
    server.stream.toRead.assign(reinterpret_cast<char*>(block), 8);
    EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised(FormatText("Bad packet length %u.", length)));
    EXPECT_FALSE(server.diagnostics.empty());  // the first block, in hex

    // What the server wrote is a plain DISCONNECT, reason 2, with the same text.
    SshBuffer wire;
    wire.Append(server.stream.written.data(), server.stream.written.size());
    uint32_t packetLength = wire.GetUint32();
    // What remains after the length equals that length, so the reply is one whole, unencrypted
    // frame.
    EXPECT_EQ(packetLength, wire.Length());
    wire.GetByte();  // padding length
    EXPECT_EQ(wire.GetByte(), kSshMsgDisconnect);
    EXPECT_EQ(wire.GetUint32(), 2u);
    EXPECT_EQ(wire.GetString(), FormatText("Bad packet length %u.", length));
    // The empty language tag ends the message.
    EXPECT_EQ(wire.GetString(), "");
  }
}

TEST(Ssh2Packets, MalformedPacketsGiveTheirTexts) {
  struct Case {
    const char* name;
    const char* wire;
    std::string expected;
  } cases[] = {
      // 4 + 13 - 8 = 9 bytes after the first block: not whole blocks.
      {"length off the block size", "0000000d04000000", FORMAT_MSG(PACKET_BAD_PADDING, 9, 8, 1)},
      {"padding below 4", "0000000c035e00000000000000000000", "Corrupted padlen 3 on input."},
      {"padding past the payload", "0000000cc85e00000000000000000000", MSG(BUFFER_ERROR_UNDERFLOW_CONSUME_END)},
      {"empty payload", "0000000c0b0000000000000000000000", FORMAT_MSG(BUFFER_ERROR_UNDERFLOW_GET, 1, 0)},
      {"truncated packet", "0000001c045e0000000000", "Connection closed."},
      {"nothing at all", "", "Connection closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketPeer server(true);
    auto bytes = FromHex(c.wire);
    // No client is involved: the hex bytes go straight into the server's stream. A stream that
    // ends before a frame is complete raises "Connection closed.", as in the last two cases.
    server.stream.toRead.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised(c.expected));
  }
}

TEST(Ssh2Packets, ReadFailureCarriesTheSystemText) {
  PacketPeer server(true);
  // failWith makes the stream's read fail with this errno. The expected text embeds strerror of
  // that code, so it matches whatever the C library says.
  server.stream.failWith = ECONNRESET;
  EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }),
            AsRaised(FORMAT_MSG(PACKET_READ_FAILED, std::strerror(ECONNRESET))));
}

TEST(Ssh2Packets, OneFlippedBitFailsTheMac) {
  PacketPeer client(true), server(true);
  client.layer.SetNewKeys(SshDirection::kSend, MakeKeys("aes128-cbc", "hmac-sha1", false));
  // ActivateNewKeys switches at once, with no NEWKEYS exchanged, so the first Send is already
  // encrypted.
  client.layer.ActivateNewKeys(SshDirection::kSend);
  server.layer.SetNewKeys(SshDirection::kReceive, MakeKeys("aes128-cbc", "hmac-sha1", false));
  server.layer.ActivateNewKeys(SshDirection::kReceive);
  Send(client, 94, std::string(100, 'd'));
  // Byte 40 lies in the third 16-byte block, so the first block and the length it holds decrypt
  // unchanged, and only the MAC check finds the change.
  client.stream.written[40] ^= 0x10;
  Carry(client, server);
  EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised("Corrupted MAC on input."));
}

// With encrypt-then-MAC and the authenticated ciphers the check covers the
// ciphertext, and a flipped bit is caught before anything is decrypted.
TEST(Ssh2Packets, FlippedBitsFailTheTagOfEveryNewFraming) {
  struct Case {
    const char* cipher;
    const char* mac;
  } cases[] = {{"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
               {"aes128-gcm@openssh.com", ""},
               {"chacha20-poly1305@openssh.com", ""},
               {"aes256-ctr", "hmac-sha2-512"}};
  for (const auto& c : cases)
    for (size_t at : {size_t(5), size_t(40), size_t(110)}) {
      SCOPED_TRACE(std::string(c.cipher) + " " + c.mac + " byte " + std::to_string(at));
      PacketPeer client(true), server(true);
      client.layer.SetNewKeys(SshDirection::kSend, MakeKeys(c.cipher, c.mac, false));
      client.layer.ActivateNewKeys(SshDirection::kSend);
      server.layer.SetNewKeys(SshDirection::kReceive, MakeKeys(c.cipher, c.mac, false));
      server.layer.ActivateNewKeys(SshDirection::kReceive);
      Send(client, 94, std::string(100, 'd'));
      client.stream.written[at] ^= 0x01;
      Carry(client, server);
      EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }), AsRaised("Corrupted MAC on input."));
    }
}

// Strict mode: sequence numbers restart at each NEWKEYS, and until the
// first new keys arrive nothing but the key exchange may come in.
TEST(Ssh2Packets, StrictKexRestartsSequenceNumbersAndRefusesStrayMessages) {
  PacketPeer client(true), server(true);
  client.layer.StartStrictKex();
  server.layer.StartStrictKex();
  Send(client, 30, "exchange");
  client.layer.SetNewKeys(SshDirection::kSend, MakeKeys("aes128-ctr", "hmac-sha2-256", false));
  server.layer.SetNewKeys(SshDirection::kReceive, MakeKeys("aes128-ctr", "hmac-sha2-256", false));
  client.layer.BeginPacket(kSsh2MsgNewkeys);
  client.layer.SendPacket();
  // Strict mode resets the send counter when NEWKEYS is sent, so it reads 0 here rather than 2.
  EXPECT_EQ(client.layer.SendSequence(), 0u);
  Send(client, 94, "after");
  client.layer.FlushOutput();
  Carry(client, server);
  EXPECT_EQ(ReceiveString(server, 30), "exchange");
  EXPECT_EQ(server.layer.ReadPacket(), kSsh2MsgNewkeys);
  // The receiving side resets in the same way on reading NEWKEYS.
  EXPECT_EQ(server.layer.ReceiveSequence(), 0u);
  EXPECT_EQ(ReceiveString(server, 94), "after");

  // In this second pair only the server is strict. The IGNORE comes before any NEWKEYS and is
  // refused, and its type number appears in the text.
  PacketPeer strayClient(true), strayServer(true);
  strayServer.layer.StartStrictKex();
  Send(strayClient, kSsh2MsgIgnore, "slipped in");
  Carry(strayClient, strayServer);
  EXPECT_EQ(RaisedText([&] { strayServer.layer.ReadPacket(); }),
            AsRaised("Unexpected message 2 during the strict key exchange."));
}

TEST(Ssh2Packets, IgnoreAndDebugAreSkippedAndDisconnectRaisesTheServersReason) {
  PacketPeer client(true), server(true);
  Send(client, kSsh2MsgIgnore, "IgnoreMe_2");
  client.layer.BeginPacket(kSsh2MsgDebug);
  // DEBUG carries a boolean, a message and a language tag.
  client.layer.Outgoing().PutByte(1);
  client.layer.Outgoing().PutString("debug text");
  client.layer.Outgoing().PutString("");
  client.layer.SendPacket();
  Send(client, 98, "wanted");
  client.layer.BeginPacket(kSshMsgDisconnect);
  // Reason code 11, then a description holding a carriage return and an escape byte.
  client.layer.Outgoing().PutUint32(11);
  client.layer.Outgoing().PutString("Going down\r\x1b[2Jnow");
  client.layer.Outgoing().PutString("");
  client.layer.SendPacket();
  client.layer.FlushOutput();
  Carry(client, server);
  // IGNORE and DEBUG are consumed inside the read, so 98 comes back first. In the next read,
  // "\r\x1b" in the reason becomes two spaces: "Going down  [2Jnow".
  EXPECT_EQ(ReceiveString(server, 98), "wanted");
  // The reason reaches the user, without the control bytes it carried.
  EXPECT_EQ(RaisedText([&] { server.layer.ReadPacket(); }),
            AsRaised(FORMAT_MSG(SSH_DISCONNECTED, "Going down  [2Jnow")));
}

TEST(Ssh2Packets, UnexpectedTypeIsAProtocolError) {
  PacketPeer client(true), server(true);
  Send(client, 6, "x");
  Carry(client, server);
  // ReadPacketExpect raises when the type read differs from the one asked for.
  EXPECT_EQ(RaisedText([&] { server.layer.ReadPacketExpect(5); }),
            AsRaised("Protocol error: expected packet type 5, got 6"));
  // The refusal also writes a reply to the peer.
  EXPECT_FALSE(server.stream.written.empty());
}

TEST(Ssh2Packets, NewkeysWithoutPreparedKeysIsRefused) {
  PacketPeer client(true);
  client.layer.BeginPacket(kSsh2MsgNewkeys);
  // The refusal comes from SendPacket, not from BeginPacket.
  EXPECT_EQ(RaisedText([&] { client.layer.SendPacket(); }), AsRaised(FORMAT_MSG(PACKET_NO_KEYS, 1)));
}

// A packet of type 0 followed by another in the same read: the second is
// decoded from what is buffered, not waited for on the socket.
TEST(Ssh2Packets, TypeZeroDoesNotStallBufferedPackets) {
  PacketPeer client(true), server(true);
  Send(client, 0, "");
  Send(client, 90, "next");
  Carry(client, server);
  // Type 0 is returned to the caller like any other type.
  EXPECT_EQ(server.layer.ReadPacket(), 0);
  EXPECT_EQ(ReceiveString(server, 90), "next");
}

// Records what the layer hands to OnKexinit. Like a real exchange, it reads the following packet
// through the same layer from inside the callback.
class RecordingKex : public SshKexHandler {
 public:
  explicit RecordingKex(PacketPeer& peer) : peer(peer) {}
  void OnKexinit(const uint8_t* payload, size_t length) override {
    kexinit.assign(reinterpret_cast<const char*>(payload), length);
    // Captures kexDone as it stands while the exchange runs.
    kexDoneDuring = peer.layer.kexDone;
    // A real exchange reads the server's reply through the same layer.
    reply = ReceiveString(peer, 31);
  }
  PacketPeer& peer;
  std::string kexinit, reply;
  int kexDoneDuring = -1;
};

TEST(Ssh2Packets, KexinitRunsTheExchangeOnTheReadingThread) {
  PacketPeer server(true), client(true);
  RecordingKex kex(client);
  client.layer.SetKexHandler(&kex);
  Send(server, kSsh2MsgKexinit, "proposal");
  Send(server, 31, "reply");
  Send(server, 94, "after");
  Carry(server, client);
  // Set to 1 beforehand. During OnKexinit it reads 0, and afterwards it is 1 again.
  client.layer.kexDone = 1;
  uint32_t length = 0;
  EXPECT_EQ(client.layer.ReadPacket(&length), kSsh2MsgKexinit);
  // The handler gets the whole payload: the type byte, then the string with its 4-byte length, 13
  // bytes in all.
  EXPECT_EQ(kex.kexinit, std::string("\x14\0\0\0\x08proposal", 13));
  EXPECT_EQ(kex.kexDoneDuring, 0);
  EXPECT_EQ(kex.reply, "reply");
  EXPECT_EQ(client.layer.kexDone, 1);
  // The handler consumed only its own reply, so the packet after it is still waiting for the
  // normal reader.
  EXPECT_EQ(ReceiveString(client, 94), "after");
}

}  // namespace
}  // namespace talvine
