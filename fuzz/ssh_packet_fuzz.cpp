// Packet decoding from a hostile peer: the first byte picks the framing
// (SSH2 plain, SSH2 with zlib, SSH2 with AES and HMAC, SSH1 plain, SSH1 with
// 3des, des or blowfish and the attack detector, SSH2 with encrypt-then-MAC, AES-GCM or
// ChaCha20-Poly1305); the rest arrives from the "socket". A KEXINIT starts
// a stand-in key exchange that reads on through the same layer, as the real
// one does, so that KEXINIT sequences meet the guard against a second
// exchange within the first. Reading ends with an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/packet.h"

using namespace talvine;

namespace {

class FuzzStream : public SshByteStream {
 public:
  FuzzStream(const uint8_t* data, size_t size) : data(data), size(size) {}
  int RawRead(uint8_t* buffer, int room) override {
    if (size == 0) return 0;
    // Small reads exercise the partial-packet paths.
    size_t n = std::min<size_t>({size, static_cast<size_t>(room), 1 + size % 700});
    std::memcpy(buffer, data, n);
    data += n;
    size -= n;
    return static_cast<int>(n);
  }
  void RawWrite(const uint8_t*, size_t) override {}

 private:
  const uint8_t* data;
  size_t size;
};

// Reads what an exchange reads after the server's KEXINIT: the reply and
// NEWKEYS.
class ReadingKexHandler : public SshKexHandler {
 public:
  explicit ReadingKexHandler(SshPacketLayer& layer) : layer(layer) {}
  void OnKexinit(const uint8_t*, size_t) override {
    layer.ReadPacket();
    layer.ReadPacket();
  }

 private:
  SshPacketLayer& layer;
};

std::unique_ptr<SshKeySet> Keys(const char* cipher, const char* mac, bool zlib) {
  auto keys = std::make_unique<SshKeySet>();
  keys->cipher = FindCipherByName(cipher);
  keys->key.assign(keys->cipher->keyLength, 0x11);
  keys->iv.assign(CipherIvLength(*keys->cipher), 0x22);
  keys->macName = mac;
  if (*mac) keys->macKey.assign(20, 0x33);
  keys->zlib = zlib;
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int mode = data[0] % 8;
  const bool ssh2 = mode < 3 || mode > 4;
  FuzzStream stream(data + 1, size - 1);
  SshPacketLayer layer(stream, ssh2);
  layer.SetDiagnosticSink([](const std::string&) {});
  ReadingKexHandler kex(layer);
  if (ssh2) layer.SetKexHandler(&kex);
  try {
    if (ssh2) {
      layer.ResetPacketLayer();
      layer.SetCompressionLevel(6);
    }
    if (mode == 1) {
      layer.SetNewKeys(SshDirection::kReceive, Keys("none", "", true));
      layer.ActivateNewKeys(SshDirection::kReceive);
    } else if (mode == 2) {
      layer.SetNewKeys(SshDirection::kReceive, Keys("aes128-cbc", "hmac-sha1", false));
      layer.ActivateNewKeys(SshDirection::kReceive);
    } else if (mode > 4) {
      const char* const ciphers[] = {"aes128-ctr", "aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"};
      layer.SetNewKeys(SshDirection::kReceive,
                       Keys(ciphers[mode - 5], mode == 5 ? "hmac-sha2-256-etm@openssh.com" : "", mode == 7));
      layer.ActivateNewKeys(SshDirection::kReceive);
    } else if (mode == 4) {
      // The first byte's higher bits pick the SSH1 cipher: 3des, des or blowfish.
      static constexpr int kSsh1Ciphers[] = {3, 2, 6};
      uint8_t key[32] = {7};
      layer.SetSsh1SessionKey(key, sizeof key, kSsh1Ciphers[(data[0] / 8) % 3]);
    }
    for (int i = 0; i < 64; i++) {
      layer.ReadPacket();
      while (layer.Incoming().Length() >= 4) layer.Incoming().GetString();
    }
  } catch (const TException&) {
  }
  return 0;
}
