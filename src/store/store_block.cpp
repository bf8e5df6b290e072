/*
 * Gives meaning to the raw bytes of a decrypted store block. Fresh stamps the magic, type and
 * number, and the Get and Put helpers read and write little-endian fields at fixed offsets.
 * StoreCryptBlock encrypts or decrypts a whole block in place with a CBC cipher from the cipher
 * table, once IsStoreBlockCipher accepts the name. ReadStoreText pulls NUL-ended text out of a
 * field.
 */
#include "store/store_block.h"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/cipher.h"
#include "crypto/crypto_init.h"
#include "foundation/messages.h"

namespace talvine {

TStoreBlock TStoreBlock::Fresh(uint32_t type, uint64_t number) {
  TStoreBlock block;
  std::memcpy(block.bytes.data(), "TLVN", 4);
  block.Put32(kStoreOffType, type);
  block.Put64(kStoreOffNumber, number);
  return block;
}

uint32_t TStoreBlock::Get32(int offset) const {
  uint32_t value = 0;
  // Fields are little-endian: bytes 01 02 03 04 give 0x04030201. The last byte is read first and
  // shifted up.
  for (int i = 3; i >= 0; i--) value = value << 8 | bytes[offset + i];
  return value;
}

uint64_t TStoreBlock::Get64(int offset) const {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = value << 8 | bytes[offset + i];
  return value;
}

void TStoreBlock::Put32(int offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void TStoreBlock::Put64(int offset, uint64_t value) {
  for (int i = 0; i < 8; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool TStoreBlock::HasMagic() const { return std::memcmp(bytes.data(), "TLVN", 4) == 0; }

bool ReadStoreText(const uint8_t* at, int size, std::string& text) {
  // Only `size` bytes are searched, so a field filled with no NUL is refused rather than read
  // past.
  const void* end = std::memchr(at, 0, size);
  if (end == nullptr) return false;
  text.assign(reinterpret_cast<const char*>(at), static_cast<const uint8_t*>(end) - at);
  return true;
}

bool IsStoreBlockCipher(const std::string& name) {
  const SshCipherRow* row = FindCipherByName(name);
  // This rejects unknown names, rows that are not SSH-2 only, and rows with an authentication tag.
  if (row == nullptr || row->ssh1Number != kSsh2OnlyCipher || row->tagLength != 0) return false;
  std::string primitive = row->primitive;
  return primitive.size() > 4 && primitive.compare(primitive.size() - 4, 4, "-CBC") == 0;
}

void StoreCryptBlock(const std::string& cipherName, const SshSecureBytes& keyText, uint8_t* block, bool encrypt) {
  const SshCipherRow* row = FindCipherByName(cipherName);
  if (row == nullptr || !IsStoreBlockCipher(cipherName)) RAISE_MSG(EFS_ERROR_CIPHER);
  constexpr int kDigest = 16;  // MD5
  uint8_t material[2 * kDigest];
  if (EVP_Digest(keyText.data(), keyText.size(), material, nullptr, EVP_md5(), nullptr) != 1)
    RaiseError("TEncryptedStore::CryptBlock. MD5 failed.");
  // The 16-byte digest is copied after itself, so that a 32-byte key and the IV are both taken
  // from these same bytes.
  std::memcpy(material + kDigest, material, kDigest);

  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(FetchCipher(row->primitive), EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // Padding is off and the output must be exactly 4096 bytes, so the block comes out the same
  // size. The key length is set from the row before the key is loaded.
  bool ok = context && EVP_CipherInit_ex2(context.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(context.get(), row->keyLength) == 1 &&
            EVP_CipherInit_ex2(context.get(), nullptr, material, material, -1, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
            EVP_CipherUpdate(context.get(), block, &length, block, kStoreBlockSize) == 1 && length == kStoreBlockSize;
  OPENSSL_cleanse(material, sizeof material);
  if (!ok) RaiseError("TEncryptedStore::CryptBlock. The block cipher failed.");
}

}  // namespace talvine
