// The encrypted store: a small tree of directories and files inside one host
// file whose 4096-byte blocks are each encrypted on their own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/secure_bytes.h"
#include "foundation/threads.h"
#include "store/store_block.h"
#include "store/store_format.h"

namespace talvine {

inline constexpr uint64_t kStoreFirstBitmap = 1;  // the bitmap chain starts here
inline constexpr uint64_t kStoreRootBlock = 2;
inline constexpr int kStoreEntrySize = 88;
inline constexpr int kStoreEntriesPerBlock = 45;
inline constexpr int kStoreNameSize = 64;
inline constexpr uint32_t kStoreEntryUsed = 1;
inline constexpr uint32_t kStoreEntryDirectory = 2;

// One directory entry and where it lives; `block` 0 means not found.
struct TStoreEntry {
  uint32_t flags = 0;
  uint64_t first = 0;
  uint64_t last = 0;
  std::string name;
  uint64_t block = 0;
  int index = 0;
  bool Found() const { return block != 0; }
  bool IsDirectory() const { return (flags & kStoreEntryDirectory) != 0; }
};

// An open file of the store.
struct StoreFile {
  std::string path;
  uint64_t first = 0;
  uint64_t last = 0;
  TStoreBlock current;
  uint32_t position = 0;
  uint64_t filePosition = 0;
  bool written = false;
  uint64_t blocksVisited = 0;  // bounds a chain that loops
};

class TEncryptedStore {
 public:
  TEncryptedStore() = default;
  ~TEncryptedStore();
  TEncryptedStore(const TEncryptedStore&) = delete;
  TEncryptedStore& operator=(const TEncryptedStore&) = delete;

  // Opens a store of either format, told apart by the file's first bytes.
  void Open(const std::string& path, const std::string& password);
  // Closes the host file and wipes the password and the data key.
  void Close();
  bool IsOpen() const { return open; }
  // Flushes what was written to the disk.
  void Sync();
  // 1 or 2; 0 when not open.
  int FormatVersion() const;
  // The number of blocks the file holds.
  uint64_t BlockCount();

  TStoreBlock ReadBlock(uint64_t number);
  void WriteBlock(TStoreBlock& block);
  uint64_t AllocateBlock(uint32_t type);

  void ChangeDirectory(const std::string& path);
  std::string CurrentPath() const {
    TLockGuard guard(lock);
    return currentPath;
  }
  uint64_t ResolveDirectory(const std::string& path);
  TStoreEntry GetFileInfo(const std::string& path, bool mustExist);
  TStoreEntry FindInDirectory(uint64_t firstBlock, const std::string& name, bool mustExist);
  bool Exists(const std::string& path, uint32_t attributes = 0);
  void MakeDirectory(uint64_t dirBlock, const std::string& name);
  void MakeDirectories(const std::string& path);
  // The entries in use of a directory, in chain order.
  std::vector<TStoreEntry> ListDirectory(uint64_t firstBlock);
  // Adds an empty file (one data block) named `name` to a directory.
  void CreateFile(uint64_t dirBlock, const std::string& name);

  StoreFile OpenFile(const std::string& path);
  size_t ReadFile(StoreFile& file, void* buffer, size_t size);
  void WriteFile(StoreFile& file, const void* data, size_t length);
  // Positions an open file after its last byte, so writes append, without
  // reading the whole chain when the entry's last block is right.
  void SeekToEnd(StoreFile& file);
  void CloseFile(StoreFile& file);
  // Empties an open file down to its first block; the blocks after it are
  // blanked and given back to the bitmap.
  void TruncateFile(StoreFile& file);

  // The absolute canonical form of a path, joined to the current directory
  // when relative.
  std::string AbsolutePath(const std::string& path) const;

 private:
  TStoreBlock ReadBlockOfType(uint64_t number, uint32_t type);
  void FreeBlock(uint64_t number);
  // Counts one more step along a chain; a chain longer than the file has
  // blocks must loop.
  void CheckChainStep(uint64_t& steps);
  [[noreturn]] void Damaged(uint64_t number, const char* what);
  TStoreEntry DecodeEntry(const TStoreBlock& block, int index);
  // Every field of a directory block as this store writes it: an entry in
  // use with its flags, links and name, a free entry and the unused bytes
  // all zeros. Anything else is damage, never an entry to skip.
  void CheckDirectoryBlock(const TStoreBlock& block);
  TStoreEntry AddEntry(uint64_t dirBlock, const std::string& name, uint32_t flags, uint32_t firstType);
  // Reads every bitmap block, so damage there is found at opening.
  void CheckBitmaps();
  // The format of the file just opened, from its first bytes.
  std::unique_ptr<TStoreFormat> ReadFormat(const std::string& password);

  mutable TCriticalSection lock;
  std::string path;
  bool open = false;
  int fd = -1;
  uint64_t currentBlock = kStoreRootBlock;
  std::string currentPath = "/";
  // Holds the keys; none while closed.
  std::unique_ptr<TStoreFormat> format;
  // One block as it lies in the file, of either format.
  std::array<uint8_t, kStoreMaxSlotSize> slot{};
};

}  // namespace talvine
