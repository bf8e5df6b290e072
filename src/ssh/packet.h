// The binary packet layer of one SSH connection (SSH2 and SSH1 framing):
// turns the byte stream into messages and back. Every piece of state lives
// in this object, so connections on different threads never share any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/cipher.h"
#include "ssh/byte_stream.h"
#include "ssh/compress.h"
#include "ssh/deattack.h"
#include "ssh/key_set.h"
#include "ssh/mac.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

// Message numbers the packet layer itself acts on.
enum : uint8_t {
  kSshMsgDisconnect = 1,
  kSsh2MsgIgnore = 2,
  kSsh2MsgUnimplemented = 3,
  kSsh2MsgDebug = 4,
  kSsh2MsgKexinit = 20,
  kSsh2MsgNewkeys = 21,
  kSshMsgLoginSucceeded = 52,  // USERAUTH_SUCCESS
  kSsh1SmsgSuccess = 14,
  kSsh1SmsgFailure = 15,
  kSsh1CmsgEof = 19,
  kSsh1CmsgExitConfirmation = 33,
  kSsh1MsgIgnore = 32,
  kSsh1MsgDebug = 36,
};

// The key exchange, run on the reading thread when the server sends KEXINIT.
class SshKexHandler {
 public:
  virtual ~SshKexHandler() = default;
  // `payload` is the whole KEXINIT message, type byte included. The handler
  // sends and reads packets through the same layer and places the new key
  // sets with SetNewKeys before NEWKEYS is sent. It is never re-entered: a
  // KEXINIT that arrives while it runs ends the connection.
  virtual void OnKexinit(const uint8_t* payload, size_t length) = 0;
};

class SshPacketLayer {
 public:
  static constexpr uint32_t kMinPacketLength = 5;
  static constexpr uint32_t kMaxPacketLength = 262144;
  // SSH2 packets may be larger: a stock OpenSSH server was seen sending
  // IGNORE messages of over 600 KiB while a channel's window was used up.
  // A limit still keeps one packet from taking unbounded memory.
  static constexpr uint32_t kMaxSsh2PacketLength = 4 * 1024 * 1024;
  static constexpr int kReadChunk = 65536;  // a few whole packets per read at full speed
  // PacketReadPoll's answer while no complete packet is buffered.
  static constexpr int kNoPacket = -1;

  SshPacketLayer(SshByteStream& stream, bool ssh2);
  ~SshPacketLayer();
  SshPacketLayer(const SshPacketLayer&) = delete;
  SshPacketLayer& operator=(const SshPacketLayer&) = delete;

  bool Ssh2Mode() const { return ssh2Mode; }

  // Building and sending; outside the login the caller holds the
  // connection's packet-send lock from BeginPacket to FlushOutput.
  void BeginPacket(uint8_t type);
  SshBuffer& Outgoing() { return outgoing; }
  void SendPacket();
  void FlushOutput();
  // Sealed bytes not yet written.
  size_t PendingOutput() const { return output.Length(); }
  // After a packet that held a password: wipes its plaintext copies (the
  // packet built and, with compression, the work space it was swapped to).
  void WipeOutgoing();

  // Receiving. The payload after the type byte is read from Incoming().
  int ReadPacket(uint32_t* payloadLength = nullptr);
  void ReadPacketExpect(int type);
  int PacketReadPoll(uint32_t* payloadLength = nullptr);
  // For a caller that reads the socket itself: its bytes, then the packets
  // they complete (kNoPacket when none). IGNORE, DEBUG and UNIMPLEMENTED
  // are skipped; a DISCONNECT raises with the server's reason.
  void AppendInput(const uint8_t* data, size_t length) { input.Append(data, length); }
  // The same without a copy: room for `length` bytes at the input's end,
  // then how many of them the read left unused.
  uint8_t* InputSpace(size_t length) { return input.AppendSpace(length); }
  void DropInputEnd(size_t unused) { input.ConsumeEnd(unused); }
  int NextBufferedPacket(uint32_t* payloadLength = nullptr);
  SshBuffer& Incoming() { return incoming; }
  // SSH2: tells the server that the packet just read is of a type this
  // side does not implement (RFC 4253 section 11.4). The caller may build
  // packets, as for BeginPacket.
  void ReplyUnimplemented();

  // Control.
  void ResetPacketLayer();
  void SetSsh1SessionKey(const uint8_t* key, int length, int cipherNumber);
  // The key exchange's slot for this connection; ActivateNewKeys empties it.
  void SetNewKeys(SshDirection direction, std::unique_ptr<SshKeySet> keys);
  void ActivateNewKeys(SshDirection direction);
  void StartSsh1Compression(int level);
  [[noreturn]] void DisconnectWithError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ClosePacketLayer();

  // SSH_COMPRESSION: the level SSH2 sending starts at when zlib is agreed.
  void SetCompressionLevel(int level) { compressionLevel = level; }
  void SetKexHandler(SshKexHandler* handler) { kexHandler = handler; }
  // Strict key exchange: sequence numbers restart at every NEWKEYS, and
  // until the first one arrives only key exchange messages are allowed.
  void StartStrictKex() { strictKex = strictUntilNewkeys = true; }
  bool StrictKex() const { return strictKex; }
  // Where the hex dump of a bad first block goes; standard error unless set.
  void SetDiagnosticSink(std::function<void(const std::string&)> sink) { diagnostic = std::move(sink); }

  const CipherContext& SendCipher() const { return directions[1].cipher; }
  const CipherContext& ReceiveCipher() const { return directions[0].cipher; }
  const SshKeySet* KeysInForce(SshDirection direction) const { return Dir(direction).keys.get(); }
  uint32_t SendSequence() const { return directions[1].sequence; }
  uint32_t ReceiveSequence() const { return directions[0].sequence; }

  // 0 while a key exchange runs, 1 when keys are in force; writers of user
  // data on other threads wait for it.
  std::atomic<int> kexDone{0};

 private:
  struct Direction {
    CipherContext cipher;
    MacContext mac;
    std::unique_ptr<SshKeySet> keys;     // in force
    std::unique_ptr<SshKeySet> pending;  // waiting for NEWKEYS
    uint32_t sequence = 0;
    bool zlibAfterAuth = false;  // waiting for the login to succeed
  };
  Direction& Dir(SshDirection d) { return directions[static_cast<int>(d)]; }
  const Direction& Dir(SshDirection d) const { return directions[static_cast<int>(d)]; }

  void SendSsh2();
  void SendSsh1();
  int PollSsh2(uint32_t* payloadLength);
  int PollSsh1(uint32_t* payloadLength);
  // Move one whole packet from `input` to `incoming`; false while bytes lack.
  bool TakeSsh2Packet(Direction& d);
  bool TakeSsh2ClearLengthPacket(Direction& d);
  void StartCompression(SshDirection direction);
  // Compresses the payload after `header` bytes of `outgoing` in place.
  void CompressOutgoing(size_t header);
  void UncompressIncoming();
  void FillPadding(uint8_t* pad, size_t length);
  void DumpBlock(const uint8_t* block, size_t length);
  bool IsDiscardedMessage(int type, uint32_t payloadLength);

  SshByteStream& stream;
  bool ssh2Mode;
  Direction directions[2];
  SshBuffer input, output, outgoing, incoming, compressWork;
  SshCompression compression;
  SshAttackDetector detector;
  uint32_t pendingLength = 0;
  uint32_t lastReceivedSequence = 0;  // of the packet in `incoming`
  int compressionLevel = 0;
  bool strictKex = false;
  bool strictUntilNewkeys = false;
  bool authenticated = false;
  SshKexHandler* kexHandler = nullptr;
  bool kexRunning = false;  // within kexHandler->OnKexinit
  std::function<void(const std::string&)> diagnostic;
};

}  // namespace talvine
