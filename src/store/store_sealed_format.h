// The second store format. The file starts with a header in the clear:
//
//   0    8  magic "TLVNSGE2"          64  16  store id (random)
//   8    4  format version, 2         80  48  zeros
//   12   4  AEAD: 1 AES-256-GCM,      128 12  nonce of the wrapped key
//           2 ChaCha20-Poly1305       140 32  data key, sealed under the
//   16   4  KDF: 1 scrypt                     password's key, bytes 0-127
//   20   4  scrypt log2 N                     as associated data
//   24   4  scrypt r                  172 16  its tag
//   28   4  scrypt p                  188 36  zeros
//   32  32  salt (random)             224 32  SHA-256 of bytes 0-223
//
// so a wrong password (the key does not unseal) is told from a damaged
// header (the checksum fails). Block n follows at 256 + n * 4124: a fresh
// random nonce (12), the block sealed under the data key (4096) and its tag
// (16), with the store id and the block number as associated data.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "foundation/secure_bytes.h"
#include "store/store_format.h"

namespace talvine {

inline constexpr size_t kSealedHeaderSize = 256;
inline constexpr size_t kSealedNonceSize = 12;
inline constexpr size_t kSealedTagSize = 16;
inline constexpr size_t kSealedSlotSize = kSealedNonceSize + kStoreBlockSize + kSealedTagSize;
inline constexpr size_t kSealedIdSize = 16;
static_assert(kSealedSlotSize <= kStoreMaxSlotSize);

enum TStoreAead : uint32_t { kStoreAesGcm = 1, kStoreChaChaPoly = 2 };

// scrypt's cost: N = 2^log2N, r, p. The default makes opening take about
// half a second; a header asking more than the bounds is refused.
struct TStoreKdfCost {
  uint32_t log2N = 16;
  uint32_t r = 8;
  uint32_t p = 1;
};

using TSealedHeader = std::array<uint8_t, kSealedHeaderSize>;

// Whether the file's first bytes are the second format's magic.
bool IsSealedStoreStart(const uint8_t* bytes, size_t size);

class TStoreSealedFormat : public TStoreFormat {
 public:
  // A new store: random salt, id and data key; fills `header`.
  static std::unique_ptr<TStoreSealedFormat> Create(const std::string& password, const TStoreKdfCost& cost,
                                                   TStoreAead aead, TSealedHeader& header);
  // An existing store's header: raises EFS_ERROR_HEADER when it is damaged
  // and EFS_ERROR_PASSWORD when the password does not unseal its key.
  static std::unique_ptr<TStoreSealedFormat> Open(const TSealedHeader& header, const std::string& password);
  ~TStoreSealedFormat() override;

  int Version() const override { return 2; }
  uint64_t DataOffset() const override { return kSealedHeaderSize; }
  size_t SlotSize() const override { return kSealedSlotSize; }
  void Unseal(uint64_t number, const uint8_t* slot, TStoreBlock& block) override;
  void Seal(const TStoreBlock& block, uint8_t* slot) override;
  void UseHeaderBlock(const TStoreBlock&) override {}

 private:
  TStoreSealedFormat(uint32_t aead, const uint8_t* id, SshSecureBytes key);

  uint32_t aead;
  std::array<uint8_t, kSealedIdSize> id{};
  SshSecureBytes key;
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* context = nullptr;
};

}  // namespace talvine
