// Files of the encrypted store: chains of data blocks.
#include <algorithm>
#include <cstring>

#include "foundation/messages.h"
#include "store/encrypted_store.h"

namespace talvine {

// The handle starts at offset 0 of the file's first block; a path naming a directory raises.
StoreFile TEncryptedStore::OpenFile(const std::string& filePath) {
  TLockGuard guard(lock);
  StoreFile file;
  // Kept absolute so that closing finds the entry after a change of directory.
  file.path = AbsolutePath(filePath);
  TStoreEntry entry = GetFileInfo(file.path, true);
  if (entry.IsDirectory()) RAISE_MSG(EFS_ERROR_GETFILEINFO, filePath.c_str());
  file.first = entry.first;
  file.last = entry.last;
  file.current = ReadBlockOfType(entry.first, kStoreData);
  return file;
}

// Copies up to size bytes, moving along the chain when the current block's used bytes run out, and
// returns fewer only at the chain's end. With used 100, position 90 and size 30, 10 bytes come
// from this block and 20 from the next.
size_t TEncryptedStore::ReadFile(StoreFile& file, void* buffer, size_t size) {
  TLockGuard guard(lock);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t copied = 0;
  while (copied < size) {
    uint32_t used = file.current.Used();
    if (file.position < used) {
      size_t chunk = std::min<size_t>(size - copied, used - file.position);
      std::memcpy(out + copied, file.current.Payload() + file.position, chunk);
      copied += chunk;
      file.position += static_cast<uint32_t>(chunk);
      file.filePosition += chunk;
      continue;
    }
    uint64_t next = file.current.Next();
    if (next == 0) break;
    // blocksVisited counts steps over the whole life of the handle, not per call.
    CheckChainStep(file.blocksVisited);
    file.current = ReadBlockOfType(next, kStoreData);
    file.position = 0;
  }
  return copied;
}

// Overwrites from the current position and appends blocks past the chain's end. Each chunk is
// written to the store at once.
void TEncryptedStore::WriteFile(StoreFile& file, const void* data, size_t length) {
  TLockGuard guard(lock);
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // When the block is full, the next block is reused if there is one. Otherwise a new block is
    // linked both ways and becomes the file's last.
    if (file.position >= kStorePayloadSize) {
      uint64_t next = file.current.Next();
      CheckChainStep(file.blocksVisited);
      if (next != 0) {
        file.current = ReadBlockOfType(next, kStoreData);
      } else {
        uint64_t added = AllocateBlock(kStoreData);
        TStoreBlock block = ReadBlockOfType(added, kStoreData);
        block.Put64(kStoreOffPrevious, file.current.Number());
        WriteBlock(block);
        file.current.Put64(kStoreOffNext, added);
        WriteBlock(file.current);
        file.current = block;
        file.last = added;
      }
      file.position = 0;
    }
    size_t chunk = std::min<size_t>(length, kStorePayloadSize - file.position);
    std::memcpy(file.current.Payload() + file.position, in, chunk);
    in += chunk;
    length -= chunk;
    file.position += static_cast<uint32_t>(chunk);
    file.filePosition += chunk;
    // Used only grows: writing 10 bytes at position 0 into a block using 50 keeps 50.
    if (file.current.Used() < file.position) file.current.Put32(kStoreOffUsed, file.position);
    WriteBlock(file.current);
    // This tells CloseFile to store the last block in the file's entry.
    file.written = true;
  }
}

// Starts at the last block the handle knows and reads on until nothing comes, which leaves
// position after the final byte.
void TEncryptedStore::SeekToEnd(StoreFile& file) {
  TLockGuard guard(lock);
  file.current = ReadBlockOfType(file.last, kStoreData);
  file.position = file.current.Used();
  // A last block that is not the chain's end is followed the careful way.
  char skip[kStoreBlockSize];
  while (ReadFile(file, skip, sizeof skip) > 0) {
  }
}

void TEncryptedStore::CloseFile(StoreFile& file) {
  TLockGuard guard(lock);
  // Only a written handle updates its entry: the slot found by the absolute path gets file.last at
  // offset 16.
  if (!file.written) return;
  TStoreEntry entry = GetFileInfo(file.path, true);
  TStoreBlock block = ReadBlockOfType(entry.block, kStoreDirectory);
  block.Put64(kStorePayloadOffset + entry.index * kStoreEntrySize + 16, file.last);
  WriteBlock(block);
  file.written = false;
}

// Keeps the first block, blanks and frees every later one, and leaves the file empty. Setting
// written makes CloseFile store last as equal to first.
void TEncryptedStore::TruncateFile(StoreFile& file) {
  TLockGuard guard(lock);
  uint64_t next = ReadBlockOfType(file.first, kStoreData).Next();
  uint64_t steps = 0;
  while (next != 0) {
    CheckChainStep(steps);
    const uint64_t after = ReadBlockOfType(next, kStoreData).Next();
    // The old contents must not stay behind in a free block.
    TStoreBlock blank = TStoreBlock::Fresh(kStoreData, next);
    WriteBlock(blank);
    FreeBlock(next);
    next = after;
  }
  file.current = TStoreBlock::Fresh(kStoreData, file.first);
  WriteBlock(file.current);
  file.last = file.first;
  file.position = 0;
  file.filePosition = 0;
  file.blocksVisited = 0;
  file.written = true;
}

}  // namespace talvine
