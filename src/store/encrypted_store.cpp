// Opening the store and the block layer: reading, writing and allocating.
#include "store/encrypted_store.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "foundation/messages.h"

namespace talvine {

namespace {

const char kHeaderCipher[] = "aes256-cbc";

// The catalogue text followed by the system's description of `error`.
[[noreturn]] void RaiseWithSystemText(const std::string& text, int error) {
  errno = error;
  RaiseErrnoError("%s", text.c_str());
}

SshSecureBytes SecretBytes(const std::string& text) { return SshSecureBytes(text.begin(), text.end()); }

}  // namespace

TEncryptedStore::~TEncryptedStore() { Close(); }

void TEncryptedStore::WipeSecrets() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  if (!dataKey.empty()) OPENSSL_cleanse(dataKey.data(), dataKey.size());
  password.clear();
  dataKey.clear();
  cipherName.clear();
}

void TEncryptedStore::Close() {
  TLockGuard guard(lock);
  if (fd >= 0) ::close(fd);
  fd = -1;
  open = false;
  WipeSecrets();
}

void TEncryptedStore::Open(const std::string& storePath, const std::string& storePassword) {
  TLockGuard guard(lock);
  Close();
  path = storePath;
  password = SecretBytes(storePassword);
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    WipeSecrets();
    RaiseWithSystemText(FORMAT_MSG(EFS_ERROR_OPEN, path.c_str()), error);
  }
  try {
    ChangeDirectory("/");
    TStoreBlock header = ReadBlock(0);
    std::string name;
    if (!ReadStoreText(header.bytes.data() + kStoreOffCipher, kStoreCipherNameSize, name) ||
        !IsStoreBlockCipher(name))
      RAISE_MSG(EFS_ERROR_CIPHER);
    std::string key;
    if (!ReadStoreText(header.bytes.data() + kStoreOffDataKey, kStoreBlockSize - kStoreOffDataKey, key) ||
        key.empty())
      Damaged(0, "the data key is missing");
    cipherName = name;
    dataKey = SecretBytes(key);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(header.bytes.data(), header.bytes.size());
    open = true;
  } catch (...) {
    Close();
    throw;
  }
}

void TEncryptedStore::Damaged(uint64_t number, const char* what) {
  RAISE_MSG(EFS_ERROR_DAMAGED, static_cast<unsigned long long>(number), what);
}

uint64_t TEncryptedStore::BlockCount() {
  struct stat info;
  if (fstat(fd, &info) != 0) RaiseWithSystemText(MSG(EFS_ERROR_LOCK_READ), errno);
  return static_cast<uint64_t>(info.st_size) / kStoreBlockSize;
}

void TEncryptedStore::CheckChainStep(uint64_t& steps) {
  if (++steps > BlockCount()) Damaged(0, "a chain of blocks loops");
}

TStoreBlock TEncryptedStore::ReadBlock(uint64_t number) {
  TLockGuard guard(lock);
  if (fd < 0) RaiseError("TEncryptedStore::ReadBlock. The store is not open.");
  if (number >= BlockCount()) Damaged(number, "the block lies beyond the end of the file");
  TStoreBlock block;
  off_t offset = static_cast<off_t>(number * kStoreBlockSize);
  if (lseek(fd, offset, SEEK_SET) != offset) RaiseWithSystemText(MSG(EFS_ERROR_LOCK_SEEK), errno);
  size_t done = 0;
  while (done < block.bytes.size()) {
    ssize_t got = ::read(fd, block.bytes.data() + done, block.bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseWithSystemText(MSG(EFS_ERROR_LOCK_READ), errno);
    if (got == 0) Damaged(number, "the file ends inside the block");
    done += static_cast<size_t>(got);
  }
  if (number == 0)
    StoreCryptBlock(kHeaderCipher, password, block.bytes.data(), false);
  else
    StoreCryptBlock(cipherName, dataKey, block.bytes.data(), false);
  if (!block.HasMagic())
    RAISE_MSG(EFS_ERROR_LOCK_DECRYPT, static_cast<int>(number & 0xFFFF), static_cast<int>((number >> 16) & 0xFFFF));
  if (block.Number() != number) Damaged(number, "the block carries another number");
  block.bytes[kStoreOffReadMark] = 0;
  return block;
}

TStoreBlock TEncryptedStore::ReadBlockOfType(uint64_t number, uint32_t type) {
  if (number == 0) Damaged(number, "a link points at the store header");
  TStoreBlock block = ReadBlock(number);
  if (block.Type() != type) Damaged(number, "the block has the wrong type");
  if (type == kStoreData && block.Used() > kStorePayloadSize) Damaged(number, "the used-byte count is too large");
  if (type == kStoreDirectory) CheckDirectoryBlock(block);
  return block;
}

void TEncryptedStore::WriteBlock(TStoreBlock& block) {
  TLockGuard guard(lock);
  if (fd < 0) RaiseError("TEncryptedStore::WriteBlock. The store is not open.");
  uint64_t number = block.Number();
  TStoreBlock encrypted = block;
  if (number == 0)
    StoreCryptBlock(kHeaderCipher, password, encrypted.bytes.data(), true);
  else
    StoreCryptBlock(cipherName, dataKey, encrypted.bytes.data(), true);
  off_t offset = static_cast<off_t>(number * kStoreBlockSize);
  if (lseek(fd, offset, SEEK_SET) != offset) RaiseWithSystemText(MSG(EFS_ERROR_WRITE_SEEK), errno);
  size_t done = 0;
  while (done < encrypted.bytes.size()) {
    ssize_t put = ::write(fd, encrypted.bytes.data() + done, encrypted.bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) RaiseWithSystemText(MSG(EFS_ERROR_WRITE_SEEK), errno);
    done += static_cast<size_t>(put);
  }
  if (number != 0) {
    TStoreBlock header = ReadBlock(0);
    header.Put32(kStoreOffWriteTime, static_cast<uint32_t>(time(nullptr)));
    WriteBlock(header);
    OPENSSL_cleanse(header.bytes.data(), header.bytes.size());
  }
}

uint64_t TEncryptedStore::AllocateBlock(uint32_t type) {
  TLockGuard guard(lock);
  uint64_t count = BlockCount();
  uint64_t bitmapNumber = ReadBlock(0).Get64(kStoreOffStartBitmap);
  uint64_t steps = 0;
  uint64_t lastBitmap = 0;
  while (bitmapNumber != 0) {
    CheckChainStep(steps);
    TStoreBlock bitmap = ReadBlockOfType(bitmapNumber, kStoreBitmap);
    uint64_t first = bitmap.Get64(kStoreOffFirst);
    uint8_t* bits = bitmap.Payload();
    for (int j = 0; j < kStorePayloadSize; j++) {
      if (bits[j] == 0xFF) continue;
      int k = 0;
      while (bits[j] & (1u << k)) k++;
      uint64_t number = first + static_cast<uint64_t>(j) * 8 + k;
      // A free bit for the header, the root, the bitmap itself or a block
      // past the end of the file can only come from a damaged bitmap.
      if (number == 0 || number == kStoreRootBlock || number == bitmapNumber || number < first || number > count)
        Damaged(bitmapNumber, "the bitmap marks an impossible block free");
      TStoreBlock fresh = TStoreBlock::Fresh(type, number);
      WriteBlock(fresh);
      bits[j] |= static_cast<uint8_t>(1u << k);
      WriteBlock(bitmap);
      return number;
    }
    lastBitmap = bitmapNumber;
    bitmapNumber = bitmap.Next();
  }
  if (lastBitmap == 0) Damaged(0, "the store has no bitmap");
  // Every described block is used: grow the file by a new bitmap block that
  // describes the blocks from itself on, and the block asked for after it.
  uint64_t w = BlockCount();
  TStoreBlock bitmap = TStoreBlock::Fresh(kStoreBitmap, w);
  bitmap.Put64(kStoreOffFirst, w);
  bitmap.Payload()[0] = 0x03;
  WriteBlock(bitmap);
  TStoreBlock fresh = TStoreBlock::Fresh(type, w + 1);
  WriteBlock(fresh);
  TStoreBlock previous = ReadBlockOfType(lastBitmap, kStoreBitmap);
  previous.Put64(kStoreOffNext, w);
  WriteBlock(previous);
  TStoreBlock header = ReadBlock(0);
  header.Put64(kStoreOffStartBitmap, w);
  WriteBlock(header);
  OPENSSL_cleanse(header.bytes.data(), header.bytes.size());
  return w + 1;
}

void TEncryptedStore::FreeBlock(uint64_t number) {
  TLockGuard guard(lock);
  uint64_t bitmapNumber = ReadBlock(0).Get64(kStoreOffStartBitmap);
  uint64_t steps = 0;
  while (bitmapNumber != 0) {
    CheckChainStep(steps);
    TStoreBlock bitmap = ReadBlockOfType(bitmapNumber, kStoreBitmap);
    const uint64_t first = bitmap.Get64(kStoreOffFirst);
    if (number >= first && number - first < static_cast<uint64_t>(kStorePayloadSize) * 8) {
      const uint64_t bit = number - first;
      bitmap.Payload()[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      WriteBlock(bitmap);
      return;
    }
    bitmapNumber = bitmap.Next();
  }
  Damaged(number, "no bitmap describes the block");
}

}  // namespace talvine
