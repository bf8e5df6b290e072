// SSH1 packets: length, 1 to 8 bytes of padding, type, data and the CRC-32
// check bytes; everything after the length is encrypted.
#include <cstring>

#include "ssh/crc32.h"
#include "ssh/packet.h"

namespace talvine {

namespace {
constexpr size_t kSsh1Header = 8;
}

void SshPacketLayer::SendSsh1() {
  if (compression.SendStarted()) CompressOutgoing(kSsh1Header);

  size_t length = outgoing.Length() - kSsh1Header + 4;  // type, data, check bytes
  size_t padding = 8 - length % 8;
  size_t start = kSsh1Header - padding;
  FillPadding(outgoing.MutableData() + start, padding);
  uint32_t crc = SshCrc32(outgoing.Data() + start, outgoing.Length() - start);
  outgoing.PutUint32(crc);

  size_t encrypted = outgoing.Length() - start;
  uint8_t* dst = output.AppendSpace(4 + encrypted);
  PokeUint32(dst, static_cast<uint32_t>(length));
  CipherEncrypt(Dir(SshDirection::kSend).cipher, dst + 4, outgoing.Data() + start, encrypted);
}

int SshPacketLayer::PollSsh1(uint32_t* payloadLength) {
  if (input.Length() < 4 + 8) return kNoPacket;
  uint32_t length = PeekUint32(input.Data());
  if (length < kMinPacketLength || length > kMaxPacketLength) DisconnectWithError("Bad packet length %u.", length);
  size_t padded = (length + 8) & ~size_t(7);
  if (input.Length() < 4 + padded) return kNoPacket;
  input.Consume(4);

  Direction& d = Dir(SshDirection::kReceive);
  if (!d.cipher.IsNone()) {
    if (padded % 8 != 0 || padded > SshAttackDetector::kMaxLength)
      DisconnectWithError("detect_attack: bad length %d", static_cast<int>(padded));
    switch (detector.Detect(input.Data(), padded)) {
      case SshAttackDetector::kAttack:
        DisconnectWithError("crc32 compensation attack: network attack detected");
      case SshAttackDetector::kTooManyCollisions:
        DisconnectWithError("deattack denial of service detected");
      case SshAttackDetector::kClean:
        break;
    }
  }
  incoming.Clear();
  uint8_t* packet = incoming.AppendSpace(padded);
  CipherDecrypt(d.cipher, packet, input.Data(), padded);
  input.Consume(padded);

  uint32_t crc = SshCrc32(incoming.Data(), padded - 4);
  incoming.Consume(8 - length % 8);
  if (incoming.Length() != length)
    DisconnectWithError("packet_read_poll: len %d != buffer_len %d.", static_cast<int>(length),
                        static_cast<int>(incoming.Length()));
  if (PeekUint32(incoming.Data() + length - 4) != crc) DisconnectWithError("Corrupted check bytes on input.");
  incoming.ConsumeEnd(4);
  if (compression.ReceiveStarted()) UncompressIncoming();

  int type = incoming.GetByte();
  if (payloadLength) *payloadLength = static_cast<uint32_t>(incoming.Length());
  return type;
}

}  // namespace talvine
