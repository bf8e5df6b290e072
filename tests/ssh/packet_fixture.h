// Two packet layers joined by in-memory streams: what one writes, the test
// carries to the other.
#pragma once

#include <memory>
#include <string>

#include "crypto/cipher.h"
#include "ssh/mac.h"
#include "ssh/packet.h"
#include "ssh_test_support.h"

namespace talvine::test {

struct PacketPeer {
  explicit PacketPeer(bool ssh2) : layer(stream, ssh2) {
    layer.SetDiagnosticSink([this](const std::string& line) { diagnostics += line; });
    if (ssh2) layer.ResetPacketLayer();
  }
  MemoryStream stream;
  SshPacketLayer layer;
  std::string diagnostics;
};

// A fixed key set: the same bytes on both ends, so two layers keyed with it
// understand each other.
inline std::unique_ptr<SshKeySet> MakeKeys(const char* cipher, const char* mac, bool zlib) {
  auto keys = std::make_unique<SshKeySet>();
  keys->cipher = FindCipherByName(cipher);
  for (int i = 0; i < keys->cipher->keyLength; i++) keys->key.push_back(uint8_t(0x40 + i));
  for (int i = 0; i < CipherIvLength(*keys->cipher); i++) keys->iv.push_back(uint8_t(0x80 + i));
  keys->macName = mac;
  if (*mac)
    for (int i = 0; i < FindMacByName(mac)->digestLength; i++) keys->macKey.push_back(uint8_t(i * 3));
  keys->zlib = zlib;
  return keys;
}

inline void Carry(PacketPeer& from, PacketPeer& to) {
  to.stream.toRead += from.stream.written;
  from.stream.written.clear();
}

inline void Send(PacketPeer& peer, uint8_t type, const std::string& data) {
  peer.layer.BeginPacket(type);
  peer.layer.Outgoing().PutString(data);
  peer.layer.SendPacket();
  peer.layer.FlushOutput();
}

// Reads one message and returns its string argument.
inline std::string ReceiveString(PacketPeer& peer, int expectedType) {
  uint32_t length = 0;
  EXPECT_EQ(peer.layer.ReadPacket(&length), expectedType);
  EXPECT_EQ(length, peer.layer.Incoming().Length());
  return peer.layer.Incoming().GetString();
}

}  // namespace talvine::test
