/*
 * Builds a new store in memory and writes it in one go. The header block, the first bitmap and the
 * empty root are sealed by the chosen format and joined, after the sealed header in the second
 * format. WriteNewFile then creates the file exclusively, and removes it if the write or the close
 * fails.
 */
#include "store/store_create.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "foundation/messages.h"
#include "store/encrypted_store.h"
#include "store/store_cbc_format.h"

namespace talvine {

namespace {

// Block 0, the first bitmap (marking blocks 0, 1 and 2) and the empty root.
struct TInitialBlocks {
  TStoreBlock blocks[3] = {TStoreBlock::Fresh(0, 0), TStoreBlock::Fresh(kStoreBitmap, 1),
                           TStoreBlock::Fresh(kStoreDirectory, 2)};
  TInitialBlocks() {
    blocks[0].Put64(kStoreOffStartBitmap, 1);
    blocks[0].Put32(kStoreOffWriteTime, static_cast<uint32_t>(time(nullptr)));
    // The first three bits mark blocks 0, 1 and 2 as used. The first field stays 0, so this bitmap
    // numbers blocks from 0.
    blocks[1].Payload()[0] = 0x07;
  }
  ~TInitialBlocks() { OPENSSL_cleanse(blocks, sizeof blocks); }
};

// Writes a new file whole or leaves none.
void WriteNewFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string text = FORMAT_MSG(EFS_ERROR_OPEN, path.c_str());
    RaiseErrnoError("%s", text.c_str());
  }
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // errno is kept from the write, before close or unlink can change it.
  int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;
    std::string text = FORMAT_MSG(EFS_ERROR_OPEN, path.c_str());
    RaiseErrnoError("%s", text.c_str());
  }
}

std::string SealAll(TStoreFormat& format, TInitialBlocks& initial) {
  std::string data;
  std::vector<uint8_t> slot(format.SlotSize());
  for (const TStoreBlock& block : initial.blocks) {
    format.Seal(block, slot.data());
    data.append(reinterpret_cast<const char*>(slot.data()), slot.size());
  }
  return data;
}

}  // namespace

void CreateStoreFile(const std::string& path, const std::string& password, const TStoreKdfCost& cost,
                     TStoreAead aead) {
  TSealedHeader header{};
  std::unique_ptr<TStoreSealedFormat> format = TStoreSealedFormat::Create(password, cost, aead, header);
  TInitialBlocks initial;
  WriteNewFile(path, std::string(header.begin(), header.end()) + SealAll(*format, initial));
}

void CreateFirstVersionStoreFile(const std::string& path, const std::string& password, const std::string& cipher) {
  // The name must leave room for its NUL in the 64-byte field. The rest of the field is zero, so
  // the byte after the name ends it.
  if (!IsStoreBlockCipher(cipher) || cipher.size() >= kStoreCipherNameSize) RAISE_MSG(EFS_ERROR_CIPHER);
  uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) RaiseError("CreateStoreFile. No random bytes.");
  static const char kHex[] = "0123456789abcdef";
  std::string dataKey;
  for (uint8_t b : raw) {
    // The key is 64 hex characters made from 32 random bytes. UseHeaderBlock reads it back up to
    // the NUL that the zeroed block supplies.
    dataKey.push_back(kHex[b >> 4]);
    dataKey.push_back(kHex[b & 15]);
  }
  OPENSSL_cleanse(raw, sizeof raw);
  TInitialBlocks initial;
  std::memcpy(initial.blocks[0].bytes.data() + kStoreOffCipher, cipher.data(), cipher.size());
  std::memcpy(initial.blocks[0].bytes.data() + kStoreOffDataKey, dataKey.data(), dataKey.size());
  OPENSSL_cleanse(dataKey.data(), dataKey.size());
  TStoreCbcFormat format(password);
  // Loading the header gives the format its data key, so SealAll encrypts blocks 1 and 2 under
  // that key and block 0 under the password.
  format.UseHeaderBlock(initial.blocks[0]);
  WriteNewFile(path, SealAll(format, initial));
}

}  // namespace talvine
