// One 4096-byte block of the encrypted store, in its decrypted form, with
// little-endian field access and the block cipher that turns it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/secure_bytes.h"

namespace talvine {

inline constexpr int kStoreBlockSize = 4096;
inline constexpr int kStorePayloadOffset = 56;
inline constexpr int kStorePayloadSize = kStoreBlockSize - kStorePayloadOffset;  // 4040

enum TStoreBlockType : uint32_t { kStoreBitmap = 2, kStoreDirectory = 4, kStoreData = 8 };

// Header fields.
inline constexpr int kStoreOffType = 4;
inline constexpr int kStoreOffNumber = 8;
inline constexpr int kStoreOffPrevious = 16;
inline constexpr int kStoreOffNext = 24;
inline constexpr int kStoreOffUsed = 32;
inline constexpr int kStoreOffFirst = 40;
inline constexpr int kStoreOffReadMark = 48;
// Block 0 only.
inline constexpr int kStoreOffStartBitmap = 56;
inline constexpr int kStoreOffWriteTime = 68;
inline constexpr int kStoreOffCipher = 72;
inline constexpr int kStoreCipherNameSize = 64;
inline constexpr int kStoreOffDataKey = 136;

struct TStoreBlock {
  std::array<uint8_t, kStoreBlockSize> bytes{};

  // A fresh block: zeros apart from magic, type and number.
  static TStoreBlock Fresh(uint32_t type, uint64_t number);

  uint32_t Get32(int offset) const;
  uint64_t Get64(int offset) const;
  void Put32(int offset, uint32_t value);
  void Put64(int offset, uint64_t value);

  bool HasMagic() const;
  uint32_t Type() const { return Get32(kStoreOffType); }
  uint64_t Number() const { return Get64(kStoreOffNumber); }
  uint64_t Previous() const { return Get64(kStoreOffPrevious); }
  uint64_t Next() const { return Get64(kStoreOffNext); }
  uint32_t Used() const { return Get32(kStoreOffUsed); }
  uint8_t* Payload() { return bytes.data() + kStorePayloadOffset; }
  const uint8_t* Payload() const { return bytes.data() + kStorePayloadOffset; }
};

// A NUL-terminated text inside `size` bytes; false when no NUL is there.
bool ReadStoreText(const uint8_t* at, int size, std::string& text);

// Whether the named cipher may encrypt data blocks: only the CBC rows of the
// cipher table. Every block is encrypted with the same key and IV, which a
// stream-like mode would turn into a reused key stream.
bool IsStoreBlockCipher(const std::string& name);

// Encrypts or decrypts one whole block in place with the cipher named and the
// key material derived from `keyText` (MD5 of the text written twice; the
// key and the IV are its first bytes).
void StoreCryptBlock(const std::string& cipherName, const SshSecureBytes& keyText, uint8_t* block, bool encrypt);

}  // namespace talvine
