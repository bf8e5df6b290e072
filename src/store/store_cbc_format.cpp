/*
 * Seals blocks in the first format. Block 0 is encrypted with a fixed AES-256-CBC under the
 * password, and every other block with the cipher and data key that UseHeaderBlock reads from
 * block 0. The header must therefore be used before any other block is read or written.
 */
#include "store/store_cbc_format.h"

#include <cstring>

#include <openssl/crypto.h>

#include "foundation/messages.h"

namespace talvine {

namespace {

const char kHeaderCipher[] = "aes256-cbc";

}  // namespace

void TStoreCbcFormat::Unseal(uint64_t number, const uint8_t* slot, TStoreBlock& block) {
  // Until the header has been used there is no data key, so only block 0 can be unsealed.
  if (number != 0 && dataKey.empty()) RaiseError("TEncryptedStore::ReadBlock. The store is not open.");
  std::memcpy(block.bytes.data(), slot, kStoreBlockSize);
  if (number == 0)
    StoreCryptBlock(kHeaderCipher, password, block.bytes.data(), false);
  else
    StoreCryptBlock(cipherName, dataKey, block.bytes.data(), false);
  // A wrong password or a damaged slot shows up as missing magic. The garbled bytes are wiped
  // before raising, and the message gets the number's low and high 16 bits.
  if (!block.HasMagic()) {
    OPENSSL_cleanse(block.bytes.data(), block.bytes.size());
    RAISE_MSG(EFS_ERROR_LOCK_DECRYPT, static_cast<int>(number & 0xFFFF), static_cast<int>((number >> 16) & 0xFFFF));
  }
}

void TStoreCbcFormat::Seal(const TStoreBlock& block, uint8_t* slot) {
  std::memcpy(slot, block.bytes.data(), kStoreBlockSize);
  if (block.Number() == 0)
    StoreCryptBlock(kHeaderCipher, password, slot, true);
  else
    StoreCryptBlock(cipherName, dataKey, slot, true);
}

void TStoreCbcFormat::UseHeaderBlock(const TStoreBlock& header) {
  std::string name;
  if (!ReadStoreText(header.bytes.data() + kStoreOffCipher, kStoreCipherNameSize, name) || !IsStoreBlockCipher(name))
    RAISE_MSG(EFS_ERROR_CIPHER);
  std::string key;
  if (!ReadStoreText(header.bytes.data() + kStoreOffDataKey, kStoreBlockSize - kStoreOffDataKey, key) || key.empty())
    RAISE_MSG(EFS_ERROR_DAMAGED, 0ULL, "the data key is missing");
  cipherName = name;
  dataKey.assign(key.begin(), key.end());
  OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace talvine
