// Opening the store and the block layer: reading, writing and allocating.
#include "store/encrypted_store.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "foundation/messages.h"
#include "store/store_cbc_format.h"
#include "store/store_sealed_format.h"

namespace talvine {

namespace {

// The catalogue text followed by the system's description of `error`.
[[noreturn]] void RaiseWithSystemText(const std::string& text, int error) {
  errno = error;
  RaiseErrnoError("%s", text.c_str());
}

// Reads `size` bytes at `offset`; the count read, short only at the end of the file.
size_t ReadAt(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked for, so the loop moves on by what came back. An
    // interrupted call (EINTR) is retried, and a return of 0 means end of file, which leaves the
    // count short.
    ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseWithSystemText(MSG(EFS_ERROR_LOCK_READ), errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

TEncryptedStore::~TEncryptedStore() { Close(); }

void TEncryptedStore::Close() {
  TLockGuard guard(lock);
  // This leaves fd at -1 and the format empty, so a second Close, such as the destructor's after
  // an explicit one, does nothing more.
  if (fd >= 0) ::close(fd);
  fd = -1;
  open = false;
  format.reset();
}

void TEncryptedStore::Sync() {
  TLockGuard guard(lock);
  if (fd < 0) RaiseError("TEncryptedStore::Sync. The store is not open.");
  if (::fsync(fd) != 0) RaiseWithSystemText(MSG(EFS_ERROR_WRITE_SEEK), errno);
}

int TEncryptedStore::FormatVersion() const {
  TLockGuard guard(lock);
  return open && format ? format->Version() : 0;
}

std::unique_ptr<TStoreFormat> TEncryptedStore::ReadFormat(const std::string& password) {
  TSealedHeader header{};
  // This reads as much of the sealed header as the file holds, so a file shorter than the header
  // gives a short count rather than an error.
  const size_t got = ReadAt(fd, header.data(), header.size(), 0);
  // Any file whose first bytes are not the sealed-format start is taken as the first format, even
  // an empty one. That format has no header of its own, so it is given only the password.
  if (!IsSealedStoreStart(header.data(), got)) return std::make_unique<TStoreCbcFormat>(password);
  // The start matched but the full header is missing, so the file can be neither format.
  if (got < header.size()) RAISE_MSG(EFS_ERROR_HEADER, "the file ends inside it");
  return TStoreSealedFormat::Open(header, password);
}

void TEncryptedStore::Open(const std::string& storePath, const std::string& storePassword) {
  TLockGuard guard(lock);
  // This drops any store already open. Close takes the same lock, which is already held here.
  Close();
  path = storePath;
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) RaiseWithSystemText(FORMAT_MSG(EFS_ERROR_OPEN, path.c_str()), errno);
  try {
    // The order matters. ReadBlock needs the format, the format takes what it needs from the
    // decrypted block 0, and the bitmaps are read only after that.
    format = ReadFormat(storePassword);
    ChangeDirectory("/");
    TStoreBlock header = ReadBlock(0);
    format->UseHeaderBlock(header);
    // In the first format the decrypted header holds the data key, so this copy is wiped once the
    // format has used it.
    OPENSSL_cleanse(header.bytes.data(), header.bytes.size());
    CheckBitmaps();
    // open is set only after every check has passed. Any failure closes the file again and
    // rethrows.
    open = true;
  } catch (...) {
    Close();
    throw;
  }
}

void TEncryptedStore::CheckBitmaps() {
  uint64_t steps = 0;
  // The walk follows next links from block 1 until a link of 0. ReadBlockOfType raises on a block
  // that is not a bitmap.
  for (uint64_t number = kStoreFirstBitmap; number != 0;) {
    CheckChainStep(steps);
    number = ReadBlockOfType(number, kStoreBitmap).Next();
  }
}

void TEncryptedStore::Damaged(uint64_t number, const char* what) {
  RAISE_MSG(EFS_ERROR_DAMAGED, static_cast<unsigned long long>(number), what);
}

uint64_t TEncryptedStore::BlockCount() {
  TLockGuard guard(lock);
  if (fd < 0 || !format) RaiseError("TEncryptedStore::BlockCount. The store is not open.");
  struct stat info;
  if (fstat(fd, &info) != 0) RaiseWithSystemText(MSG(EFS_ERROR_LOCK_READ), errno);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // Only whole slots after the data offset count. With the first format's offset 0 and 4096-byte
  // slots, a 12288-byte file holds 3 blocks and a 12000-byte file holds 2.
  return size < format->DataOffset() ? 0 : (size - format->DataOffset()) / format->SlotSize();
}

void TEncryptedStore::CheckChainStep(uint64_t& steps) {
  // A chain that visits more blocks than the file holds must revisit one. With a 3-block file, the
  // fourth step raises.
  if (++steps > BlockCount()) Damaged(0, "a chain of blocks loops");
}

TStoreBlock TEncryptedStore::ReadBlock(uint64_t number) {
  TLockGuard guard(lock);
  if (fd < 0 || !format) RaiseError("TEncryptedStore::ReadBlock. The store is not open.");
  // A link past the end is reported as damage here, before any read is tried.
  if (number >= BlockCount()) Damaged(number, "the block lies beyond the end of the file");
  if (ReadAt(fd, slot.data(), format->SlotSize(), format->SlotOffset(number)) != format->SlotSize())
    Damaged(number, "the file ends inside the block");
  TStoreBlock block;
  // The slot buffer is shared by every read and write, and the held lock keeps it from being
  // overwritten meanwhile.
  format->Unseal(number, slot.data(), block);
  if (!block.HasMagic()) Damaged(number, "the block has no magic");
  // The number stored inside the block must match the position it was read from, so a slot moved
  // to another position is caught here.
  if (block.Number() != number) Damaged(number, "the block carries another number");
  block.bytes[kStoreOffReadMark] = 0;
  return block;
}

TStoreBlock TEncryptedStore::ReadBlockOfType(uint64_t number, uint32_t type) {
  // Number 0 is the header and also the end of a chain, so it never names a block of a type.
  if (number == 0) Damaged(number, "a link points at the store header");
  TStoreBlock block = ReadBlock(number);
  if (block.Type() != type) Damaged(number, "the block has the wrong type");
  // A data block can use at most its 4040 payload bytes.
  if (type == kStoreData && block.Used() > kStorePayloadSize) Damaged(number, "the used-byte count is too large");
  if (type == kStoreDirectory) CheckDirectoryBlock(block);
  return block;
}

void TEncryptedStore::WriteBlock(TStoreBlock& block) {
  TLockGuard guard(lock);
  if (fd < 0 || !format) RaiseError("TEncryptedStore::WriteBlock. The store is not open.");
  const uint64_t number = block.Number();
  format->Seal(block, slot.data());
  const uint64_t offset = format->SlotOffset(number);
  const size_t size = format->SlotSize();
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::pwrite(fd, slot.data() + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 is raised as well, because retrying it would make no progress. Only EINTR is
    // retried.
    if (put <= 0) RaiseWithSystemText(MSG(EFS_ERROR_WRITE_SEEK), errno);
    done += static_cast<size_t>(put);
  }
  // Writing any other block also stamps block 0 with the time, cut to 32 bits. Writing block 0
  // skips this, so the recursion stops after one level.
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
  // The scan starts at the bitmap the header names, not at block 1. After the file has grown, that
  // is the newest bitmap.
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
      // The lowest clear bit k of byte j gives block first + 8j + k. For example, with first 0 and
      // a first byte of 0x07, k is 3 and block 3 is chosen. A number equal to count is the slot
      // just past the end.
      uint64_t number = first + static_cast<uint64_t>(j) * 8 + k;
      // A free bit for the header, the root, the bitmap itself or a block
      // past the end of the file can only come from a damaged bitmap.
      if (number == 0 || number == kStoreRootBlock || number == bitmapNumber || number < first || number > count)
        Damaged(bitmapNumber, "the bitmap marks an impossible block free");
      // The fresh block is written before its bit is set. This zeroes any old contents and, for
      // the slot at the end, grows the file before the bitmap claims it.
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
  // Both new blocks exist in the file before the previous bitmap or the header links to them.
  WriteBlock(bitmap);
  TStoreBlock fresh = TStoreBlock::Fresh(type, w + 1);
  WriteBlock(fresh);
  // The copy read during the scan went out of scope with the loop, so the last bitmap is read
  // again to link it.
  TStoreBlock previous = ReadBlockOfType(lastBitmap, kStoreBitmap);
  previous.Put64(kStoreOffNext, w);
  WriteBlock(previous);
  // Block 0 is read after the writes above, so their stamped time is kept when the start bitmap
  // moves to w.
  TStoreBlock header = ReadBlock(0);
  header.Put64(kStoreOffStartBitmap, w);
  WriteBlock(header);
  OPENSSL_cleanse(header.bytes.data(), header.bytes.size());
  return w + 1;
}

void TEncryptedStore::FreeBlock(uint64_t number) {
  TLockGuard guard(lock);
  // Allocation starts at the newest bitmap; the block may be described by
  // any of them, so the whole chain is searched from the first.
  uint64_t bitmapNumber = kStoreFirstBitmap;
  uint64_t steps = 0;
  while (bitmapNumber != 0) {
    CheckChainStep(steps);
    TStoreBlock bitmap = ReadBlockOfType(bitmapNumber, kStoreBitmap);
    const uint64_t first = bitmap.Get64(kStoreOffFirst);
    // The subtraction runs only once number >= first, so it cannot wrap. A bitmap covers 32320
    // numbers.
    if (number >= first && number - first < static_cast<uint64_t>(kStorePayloadSize) * 8) {
      const uint64_t bit = number - first;
      // Example: with first 0, block 13 is bit 13, so byte 1 loses bit 5 (mask 0xDF).
      bitmap.Payload()[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      WriteBlock(bitmap);
      return;
    }
    bitmapNumber = bitmap.Next();
  }
  Damaged(number, "no bitmap describes the block");
}

}  // namespace talvine
