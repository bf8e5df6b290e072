// SSH2 binary packets (RFC 4253 section 6): length, padding length,
// payload, padding, MAC. Encrypt-and-MAC over the unencrypted packet; with
// an encrypt-then-MAC algorithm or an authenticated cipher the length
// stays out of the block alignment and the encryption of the rest.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "foundation/messages.h"
#include "ssh/packet.h"

namespace talvine {

namespace {
constexpr size_t kSsh2Header = 5;

bool LengthApart(const CipherContext& cipher, const MacContext& mac) {
  return cipher.TagLength() > 0 || (mac.enabled && mac.Row()->etm);
}

// Marks the key exchange as running for as long as the handler runs,
// also when it leaves with an error.
class KexRunningScope {
 public:
  explicit KexRunningScope(bool& flag) : flag(flag) { flag = true; }
  ~KexRunningScope() { flag = false; }
  KexRunningScope(const KexRunningScope&) = delete;
  KexRunningScope& operator=(const KexRunningScope&) = delete;

 private:
  bool& flag;
};
}  // namespace

void SshPacketLayer::SendSsh2() {
  uint8_t type = outgoing.Length() > kSsh2Header ? outgoing.Data()[kSsh2Header] : 0;
  if (compression.SendStarted()) CompressOutgoing(kSsh2Header);

  Direction& d = Dir(SshDirection::kSend);
  const bool apart = LengthApart(d.cipher, d.mac);
  size_t bs = d.cipher.BlockSize();
  size_t padding = bs - (outgoing.Length() - (apart ? 4 : 0)) % bs;
  if (padding < 4) padding += bs;
  FillPadding(outgoing.AppendSpace(padding), padding);

  uint8_t* packet = outgoing.MutableData();
  size_t total = outgoing.Length();
  PokeUint32(packet, static_cast<uint32_t>(total - 4));
  packet[4] = static_cast<uint8_t>(padding);

  if (d.cipher.TagLength() > 0) {
    uint8_t* dst = output.AppendSpace(total + d.cipher.TagLength());
    CipherContext& cipher = d.cipher;
    cipher.Engine().Seal(d.sequence, packet, total, dst);
  } else {
    size_t macLength = d.mac.enabled ? d.mac.Length() : 0;
    uint8_t* dst = output.AppendSpace(total + macLength);
    if (apart) {
      std::memcpy(dst, packet, 4);
      CipherEncrypt(d.cipher, dst + 4, packet + 4, total - 4);
      d.mac.Compute(d.sequence, dst, total, dst + total);
    } else {
      if (macLength) d.mac.Compute(d.sequence, packet, total, dst + total);
      CipherEncrypt(d.cipher, dst, packet, total);
    }
  }
  d.sequence++;
  if (type == kSsh2MsgNewkeys) ActivateNewKeys(SshDirection::kSend);
}

bool SshPacketLayer::TakeSsh2Packet(Direction& d) {
  const long bs = d.cipher.BlockSize();
  if (pendingLength == 0) {
    if (input.Length() < static_cast<size_t>(bs)) return false;
    incoming.Clear();
    uint8_t* first = incoming.AppendSpace(bs);
    CipherDecrypt(d.cipher, first, input.Data(), bs);
    input.Consume(bs);
    uint32_t length = PeekUint32(first);
    if (length < kMinPacketLength || length > kMaxSsh2PacketLength) {
      DumpBlock(first, bs);
      DisconnectWithError("Bad packet length %u.", length);
    }
    pendingLength = length;
  }
  long need = 4 + static_cast<long>(pendingLength) - bs;
  if (need % bs != 0) RAISE_MSG(PACKET_BAD_PADDING, static_cast<int>(need), static_cast<int>(bs), static_cast<int>(need % bs));
  size_t macLength = d.mac.enabled ? d.mac.Length() : 0;
  if (input.Length() < need + macLength) return false;

  uint8_t* rest = incoming.AppendSpace(need);
  CipherDecrypt(d.cipher, rest, input.Data(), need);
  input.Consume(need);
  if (macLength) {
    uint8_t mac[MacContext::kMaxMacLength];
    d.mac.Compute(d.sequence, incoming.Data(), incoming.Length(), mac);
    if (CRYPTO_memcmp(mac, input.Data(), macLength) != 0) DisconnectWithError("Corrupted MAC on input.");
    input.Consume(macLength);
  }
  return true;
}

// The whole packet is checked before any of it is decrypted.
bool SshPacketLayer::TakeSsh2ClearLengthPacket(Direction& d) {
  const size_t bs = d.cipher.BlockSize();
  const size_t tag = d.cipher.TagLength();
  if (pendingLength == 0) {
    if (input.Length() < 4) return false;
    uint32_t length = tag ? d.cipher.Engine().PacketLength(d.sequence, input.Data()) : PeekUint32(input.Data());
    if (length < kMinPacketLength || length > kMaxSsh2PacketLength) DisconnectWithError("Bad packet length %u.", length);
    if (length % bs != 0)
      RAISE_MSG(PACKET_BAD_PADDING, static_cast<int>(length), static_cast<int>(bs), static_cast<int>(length % bs));
    pendingLength = length;
  }
  const size_t total = 4 + pendingLength;
  const size_t trailer = tag ? tag : d.mac.Length();
  if (input.Length() < total + trailer) return false;
  incoming.Clear();
  uint8_t* out = incoming.AppendSpace(total);
  if (tag) {
    if (!d.cipher.Engine().Open(d.sequence, input.Data(), total, out)) DisconnectWithError("Corrupted MAC on input.");
  } else {
    uint8_t mac[MacContext::kMaxMacLength];
    d.mac.Compute(d.sequence, input.Data(), total, mac);
    if (CRYPTO_memcmp(mac, input.Data() + total, trailer) != 0) DisconnectWithError("Corrupted MAC on input.");
    std::memcpy(out, input.Data(), 4);
    CipherDecrypt(d.cipher, out + 4, input.Data() + 4, total - 4);
  }
  input.Consume(total + trailer);
  return true;
}

int SshPacketLayer::PollSsh2(uint32_t* payloadLength) {
  Direction& d = Dir(SshDirection::kReceive);
  const bool taken = LengthApart(d.cipher, d.mac) ? TakeSsh2ClearLengthPacket(d) : TakeSsh2Packet(d);
  if (!taken) return kNoPacket;
  lastReceivedSequence = d.sequence++;
  pendingLength = 0;

  uint8_t padding = incoming.Data()[4];
  if (padding < 4) DisconnectWithError("Corrupted padlen %d on input.", padding);
  incoming.Consume(kSsh2Header);
  incoming.ConsumeEnd(padding);
  if (compression.ReceiveStarted()) UncompressIncoming();

  if (incoming.Length() > 0 && incoming.Data()[0] == kSsh2MsgKexinit && kexHandler) {
    // The exchange already has the server's KEXINIT and reads the rest of
    // it through this function: a second one is never a new exchange.
    if (kexRunning) DisconnectWithError("Protocol error: KEXINIT received during the key exchange.");
    // The exchange reads further packets into `incoming`; it gets a copy.
    std::vector<uint8_t> kexinit(incoming.Data(), incoming.Data() + incoming.Length());
    incoming.Consume(1);
    if (payloadLength) *payloadLength = static_cast<uint32_t>(incoming.Length());
    kexDone = 0;
    {
      KexRunningScope running(kexRunning);
      kexHandler->OnKexinit(kexinit.data(), kexinit.size());
    }
    kexDone = 1;
    return kSsh2MsgKexinit;
  }
  int type = incoming.GetByte();
  if (payloadLength) *payloadLength = static_cast<uint32_t>(incoming.Length());
  // A peer could slip messages in before the first new keys; strict mode
  // allows none there.
  if (strictUntilNewkeys && type != kSshMsgDisconnect && (type < kSsh2MsgKexinit || type > 49))
    DisconnectWithError("Unexpected message %d during the strict key exchange.", type);
  if (type == kSsh2MsgNewkeys) ActivateNewKeys(SshDirection::kReceive);
  if (type == kSshMsgLoginSucceeded && !authenticated) {
    authenticated = true;
    for (SshDirection direction : {SshDirection::kReceive, SshDirection::kSend})
      if (Dir(direction).zlibAfterAuth) {
        Dir(direction).zlibAfterAuth = false;
        StartCompression(direction);
      }
  }
  return type;
}

}  // namespace talvine
