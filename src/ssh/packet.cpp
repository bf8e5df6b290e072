// Framing shared by both protocol versions: building, flushing, the read
// loop, key and compression switches, and the way out on a broken peer.
#include "ssh/packet.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/random.h"
#include "foundation/messages.h"

namespace talvine {

SshPacketLayer::SshPacketLayer(SshByteStream& stream, bool ssh2) : stream(stream), ssh2Mode(ssh2) {}

SshPacketLayer::~SshPacketLayer() { ClosePacketLayer(); }

void SshPacketLayer::BeginPacket(uint8_t type) {
  outgoing.Clear();
  static constexpr uint8_t kHeaderRoom[8] = {};
  outgoing.Append(kHeaderRoom, ssh2Mode ? 5 : 8);
  outgoing.PutByte(type);
}

void SshPacketLayer::SendPacket() {
  if (ssh2Mode)
    SendSsh2();
  else
    SendSsh1();
}

void SshPacketLayer::FlushOutput() {
  if (output.Length() == 0) return;
  // Cleared however the write ends: a failed write must not send the bytes
  // twice. The buffer keeps its room (it holds only sealed packets), so
  // a stream of packets costs no allocation each.
  struct Clearer {
    SshBuffer& buffer;
    ~Clearer() { buffer.Clear(); }
  } clearer{output};
  stream.RawWrite(output.Data(), output.Length());
}

void SshPacketLayer::WipeOutgoing() {
  outgoing.Wipe();
  compressWork.Wipe();
}

int SshPacketLayer::PacketReadPoll(uint32_t* payloadLength) {
  return ssh2Mode ? PollSsh2(payloadLength) : PollSsh1(payloadLength);
}

namespace {

// The server's words, shown to the user: printable, and not a screenful.
std::string ShownReason(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (shown.size() >= 256) break;
    shown += (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) ? c : ' ';
  }
  return shown.empty() ? std::string("(no reason given)") : shown;
}

}  // namespace

bool SshPacketLayer::IsDiscardedMessage(int type, uint32_t payloadLength) {
  if (type == kSshMsgDisconnect) {
    std::string reason;
    try {
      if (ssh2Mode) incoming.GetUint32();
      reason = ShownReason(incoming.GetStringView());
    } catch (const TException&) {
      reason = ShownReason("");
    }
    ClosePacketLayer();
    RAISE_MSG(SSH_DISCONNECTED, reason.c_str());
  }
  // A server's UNIMPLEMENTED only says that it did not take something:
  // whatever waits for an answer learns that from its own reply or refusal.
  if (ssh2Mode) return type == kSsh2MsgIgnore || type == kSsh2MsgDebug || type == kSsh2MsgUnimplemented;
  switch (type) {
    case kSsh1SmsgSuccess:
    case kSsh1SmsgFailure:
    case kSsh1CmsgEof:
    case kSsh1CmsgExitConfirmation:
      if (payloadLength != 0) DisconnectWithError("Packet integrity error. (%d)", type);
      return false;
    case kSsh1MsgIgnore:
    case kSsh1MsgDebug:
      return true;
  }
  return false;
}

int SshPacketLayer::NextBufferedPacket(uint32_t* payloadLength) {
  for (;;) {
    uint32_t length = 0;
    const int type = PacketReadPoll(&length);
    if (type == kNoPacket) return kNoPacket;
    if (IsDiscardedMessage(type, length)) continue;
    if (payloadLength) *payloadLength = length;
    return type;
  }
}

int SshPacketLayer::ReadPacket(uint32_t* payloadLength) {
  for (;;) {
    const int type = NextBufferedPacket(payloadLength);
    if (type != kNoPacket) return type;
    // Read straight into the input buffer: the key exchange reads packets
    // from within this loop, so nothing large may live on the stack here.
    uint8_t* room = input.AppendSpace(kReadChunk);
    int got = 0;
    try {
      got = stream.RawRead(room, kReadChunk);
    } catch (...) {
      input.ConsumeEnd(kReadChunk);
      throw;
    }
    input.ConsumeEnd(kReadChunk - static_cast<size_t>(std::clamp(got, 0, kReadChunk)));
    if (got == 0) RaiseError("Connection closed.");
    if (got < 0) RAISE_MSG(PACKET_READ_FAILED, std::strerror(errno));
  }
}

void SshPacketLayer::ReplyUnimplemented() {
  const uint32_t sequence = lastReceivedSequence;
  BeginPacket(kSsh2MsgUnimplemented);
  outgoing.PutUint32(sequence);
  SendPacket();
  FlushOutput();
}

void SshPacketLayer::ReadPacketExpect(int type) {
  int got = ReadPacket();
  if (got != type) DisconnectWithError("Protocol error: expected packet type %d, got %d", type, got);
}

void SshPacketLayer::ResetPacketLayer() {
  const SshCipherRow* none = FindCipherByName("none");
  if (none == nullptr) RAISE_MSG(PACKET_NO_CIPHER_NONE);
  for (auto& d : directions) {
    CipherInit(d.cipher, *none, nullptr, 0, nullptr, 0);
    d.mac.enabled = false;
    d.keys.reset();
    d.pending.reset();
    d.sequence = 0;
    d.zlibAfterAuth = false;
  }
  for (SshBuffer* b : {&input, &output, &outgoing, &incoming, &compressWork}) b->Wipe();
  pendingLength = 0;
  strictKex = strictUntilNewkeys = authenticated = false;
}

void SshPacketLayer::SetSsh1SessionKey(const uint8_t* key, int length, int cipherNumber) {
  const SshCipherRow* row = CipherByNumber(cipherNumber);
  if (row == nullptr) RAISE_MSG(PACKET_UNKNOWN_CIPHER, cipherNumber);
  if (length < 20) RAISE_MSG(PACKET_KEYLEN_TOO_SMALL, length);
  for (auto& d : directions) CipherInit(d.cipher, *row, key, length, nullptr, 0, diagnostic);
}

void SshPacketLayer::SetNewKeys(SshDirection direction, std::unique_ptr<SshKeySet> keys) {
  Dir(direction).pending = std::move(keys);
}

void SshPacketLayer::ActivateNewKeys(SshDirection direction) {
  Direction& d = Dir(direction);
  d.keys.reset();
  if (!d.pending) RAISE_MSG(PACKET_NO_KEYS, static_cast<int>(direction));
  d.keys = std::move(d.pending);
  SshKeySet& keys = *d.keys;
  d.mac.enabled = false;
  if (!keys.macName.empty()) {
    if (d.mac.Setup(keys.macName) != 0) RAISE_MSG(MAC_ERROR_NO_KEY);
    d.mac.SetKey(keys.macKey.data(), keys.macKey.size());
    d.mac.enabled = true;
  }
  const SshCipherRow& row = keys.cipher ? *keys.cipher : SshCipherAt(0);
  CipherInit(d.cipher, row, keys.key.data(), static_cast<int>(keys.key.size()),
             keys.iv.empty() ? nullptr : keys.iv.data(), static_cast<int>(keys.iv.size()), diagnostic);
  // The contexts hold their own copies now.
  for (SshSecureBytes* secret : {&keys.key, &keys.iv, &keys.macKey}) {
    OPENSSL_cleanse(secret->data(), secret->size());
    secret->clear();
  }
  if (strictKex) d.sequence = 0;
  if (direction == SshDirection::kReceive) strictUntilNewkeys = false;
  // Every NEWKEYS starts fresh compression streams, as the peer's do.
  d.zlibAfterAuth = keys.zlib && keys.zlibAfterAuth && !authenticated;
  if (keys.zlib && !d.zlibAfterAuth)
    StartCompression(direction);
  else if (direction == SshDirection::kSend)
    compression.EndSend();
  else
    compression.EndReceive();
}

void SshPacketLayer::StartCompression(SshDirection direction) {
  if (direction == SshDirection::kSend) compression.InitSend(compressionLevel);
  if (direction == SshDirection::kReceive) compression.InitReceive();
}

void SshPacketLayer::StartSsh1Compression(int level) {
  if (compression.SendStarted() || compression.ReceiveStarted())
    RAISE_MSG(PACKET_COMPRESSION_ALREADY_ENABLED);
  compressWork.Clear();
  compression.InitSend(level);
  compression.InitReceive();
}

void SshPacketLayer::CompressOutgoing(size_t header) {
  compressWork.Clear();
  compressWork.Append(outgoing.Data(), header);
  compression.Compress(outgoing.Data() + header, outgoing.Length() - header, compressWork);
  outgoing.Swap(compressWork);
}

void SshPacketLayer::UncompressIncoming() {
  compressWork.Clear();
  compression.Uncompress(incoming.Data(), incoming.Length(), compressWork);
  incoming.Swap(compressWork);
}

void SshPacketLayer::FillPadding(uint8_t* pad, size_t length) {
  if (Dir(SshDirection::kSend).cipher.IsNone())
    std::memset(pad, 0, length);
  else
    RandomBytes(pad, length);
}

void SshPacketLayer::DumpBlock(const uint8_t* block, size_t length) {
  std::string dump;
  for (size_t i = 0; i < length; i++) dump += FormatText("%02x%s", block[i], i + 1 < length ? " " : "");
  if (diagnostic)
    diagnostic(dump);
  else
    std::fprintf(stderr, "%s\n", dump.c_str());
}

void SshPacketLayer::DisconnectWithError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    BeginPacket(kSshMsgDisconnect);
    if (ssh2Mode) outgoing.PutUint32(2);  // protocol error
    outgoing.PutString(text);
    if (ssh2Mode) outgoing.PutString("");
    SendPacket();
    FlushOutput();
  } catch (...) {
    // The peer may be gone already; the reason to end stays this text.
  }
  ClosePacketLayer();
  RaiseError("%s", text);
}

void SshPacketLayer::ClosePacketLayer() {
  for (SshBuffer* b : {&input, &output, &outgoing, &incoming, &compressWork}) b->Wipe();
  compression.End();
  for (auto& d : directions) {
    d.cipher = CipherContext();  // drops the key schedule
    d.mac.enabled = false;
    d.keys.reset();
    d.pending.reset();
  }
  pendingLength = 0;
}

}  // namespace talvine
