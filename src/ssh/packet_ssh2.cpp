// SSH2 binary packets (RFC 4253 section 6): length, padding length,
// payload, padding, MAC; encrypt-and-MAC over the unencrypted packet.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "foundation/messages.h"
#include "ssh/packet.h"

namespace talvine {

namespace {
constexpr size_t kSsh2Header = 5;
}

void SshPacketLayer::SendSsh2() {
  uint8_t type = outgoing.Length() > kSsh2Header ? outgoing.Data()[kSsh2Header] : 0;
  if (compression.SendStarted()) CompressOutgoing(kSsh2Header);

  Direction& d = Dir(SshDirection::kSend);
  size_t bs = d.cipher.BlockSize();
  size_t padding = bs - outgoing.Length() % bs;
  if (padding < 4) padding += bs;
  FillPadding(outgoing.AppendSpace(padding), padding);

  uint8_t* packet = outgoing.MutableData();
  size_t total = outgoing.Length();
  PokeUint32(packet, static_cast<uint32_t>(total - 4));
  packet[4] = static_cast<uint8_t>(padding);

  size_t macLength = d.mac.enabled ? d.mac.Length() : 0;
  uint8_t* dst = output.AppendSpace(total + macLength);
  if (macLength) d.mac.Compute(d.sequence, packet, total, dst + total);
  CipherEncrypt(d.cipher, dst, packet, total);
  d.sequence++;
  if (type == kSsh2MsgNewkeys) ActivateNewKeys(SshDirection::kSend);
}

int SshPacketLayer::PollSsh2(uint32_t* payloadLength) {
  Direction& d = Dir(SshDirection::kReceive);
  const long bs = d.cipher.BlockSize();
  if (pendingLength == 0) {
    if (input.Length() < static_cast<size_t>(bs)) return kNoPacket;
    incoming.Clear();
    uint8_t* first = incoming.AppendSpace(bs);
    CipherDecrypt(d.cipher, first, input.Data(), bs);
    input.Consume(bs);
    uint32_t length = PeekUint32(first);
    if (length < kMinPacketLength || length > kMaxPacketLength) {
      DumpBlock(first, bs);
      DisconnectWithError("Bad packet length %u.", length);
    }
    pendingLength = length;
  }
  long need = 4 + static_cast<long>(pendingLength) - bs;
  if (need % bs != 0) RAISE_MSG(PACKET_BAD_PADDING, static_cast<int>(need), static_cast<int>(bs), static_cast<int>(need % bs));
  size_t macLength = d.mac.enabled ? d.mac.Length() : 0;
  if (input.Length() < need + macLength) return kNoPacket;

  uint8_t* rest = incoming.AppendSpace(need);
  CipherDecrypt(d.cipher, rest, input.Data(), need);
  input.Consume(need);
  if (macLength) {
    uint8_t mac[MacContext::kMaxMacLength];
    d.mac.Compute(d.sequence, incoming.Data(), incoming.Length(), mac);
    if (CRYPTO_memcmp(mac, input.Data(), macLength) != 0) DisconnectWithError("Corrupted MAC on input.");
    input.Consume(macLength);
  }
  d.sequence++;
  pendingLength = 0;

  uint8_t padding = incoming.Data()[4];
  if (padding < 4) DisconnectWithError("Corrupted padlen %d on input.", padding);
  incoming.Consume(kSsh2Header);
  incoming.ConsumeEnd(padding);
  if (compression.ReceiveStarted()) UncompressIncoming();

  if (incoming.Length() > 0 && incoming.Data()[0] == kSsh2MsgKexinit && kexHandler) {
    // The exchange reads further packets into `incoming`; it gets a copy.
    std::vector<uint8_t> kexinit(incoming.Data(), incoming.Data() + incoming.Length());
    incoming.Consume(1);
    if (payloadLength) *payloadLength = static_cast<uint32_t>(incoming.Length());
    kexDone = 0;
    kexHandler->OnKexinit(kexinit.data(), kexinit.size());
    kexDone = 1;
    return kSsh2MsgKexinit;
  }
  int type = incoming.GetByte();
  if (payloadLength) *payloadLength = static_cast<uint32_t>(incoming.Length());
  if (type == kSsh2MsgNewkeys) ActivateNewKeys(SshDirection::kReceive);
  return type;
}

}  // namespace talvine
