// Paths and directories of the encrypted store.
#include <cstring>

#include "foundation/messages.h"
#include "store/encrypted_store.h"

namespace talvine {

namespace {

// Components at every slash and backslash, empty ones skipped.
std::vector<std::string> SplitStorePath(const std::string& path) {
  // A run of separators, or a leading or trailing one, yields no empty component: "//a\\b/" gives
  // a and b.
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Refuses names an entry cannot hold. The size limit keeps at least one zero byte after the name
// in its kStoreNameSize field, which AddEntry's copy and CheckDirectoryBlock both rely on. "." and
// ".." are folded away by AbsolutePath, so an entry so named could not be reached.
void CheckName(const std::string& name) {
  if (name.empty() || name.size() >= kStoreNameSize || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos)
    RAISE_MSG(EFS_ERROR_NAME, name.c_str());
}

}  // namespace

// An absolute path comes back as given, with no folding of "." or "..". A relative one is appended
// to currentPath and folded: currentPath "/a/b" with "../c/./d" gives "/a/c/d", and ".." at the
// root stays at the root.
std::string TEncryptedStore::AbsolutePath(const std::string& path) const {
  if (!path.empty() && path[0] == '/') return path;
  TLockGuard guard(lock);
  // Only the slash separates here; a backslash stays inside its component
  // until the path is split.
  std::vector<std::string> parts;
  std::string joined = currentPath + "/" + path;
  size_t start = 0;
  // The <= lets the text after the last slash be taken; an empty tail after a trailing slash is
  // skipped, and start then passes the end.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  // Nothing left, as for ".." from "/a", means the root.
  return result.empty() ? "/" : result;
}

// Walks from the root block one component at a time to the first block of the directory the path
// names. "/" gives the root, and a component that is missing or is a file raises.
uint64_t TEncryptedStore::ResolveDirectory(const std::string& path) {
  TLockGuard guard(lock);
  uint64_t block = kStoreRootBlock;
  for (const std::string& name : SplitStorePath(AbsolutePath(path))) {
    TStoreEntry entry = FindInDirectory(block, name, true);
    if (!entry.IsDirectory()) RAISE_MSG(EFS_ERROR_GETFILEINFO, name.c_str());
    // A directory entry's first link is its directory's first block.
    block = entry.first;
    ReadBlockOfType(block, kStoreDirectory);  // the link must lead to a directory
  }
  return block;
}

void TEncryptedStore::ChangeDirectory(const std::string& path) {
  TLockGuard guard(lock);
  std::string absolute = AbsolutePath(path);
  // Resolving before either member is set leaves the current directory unchanged when the path
  // fails, and the stored path is the folded absolute one.
  currentBlock = ResolveDirectory(absolute);
  currentPath = absolute;
}

namespace {

bool AllZero(const uint8_t* at, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (at[i] != 0) return false;
  return true;
}

}  // namespace

// Checks one directory block against the layout AddEntry writes and raises Damaged on the first
// difference.
void TEncryptedStore::CheckDirectoryBlock(const TStoreBlock& block) {
  const uint64_t number = block.Number();
  // Only magic, type, number and the chain link are set in a directory
  // block's header; the read mark is cleared by every read.
  const uint8_t* bytes = block.bytes.data();
  // Three header ranges must be zero: the previous link, the bytes from used up to the read mark,
  // and the rest up to the payload.
  if (!AllZero(bytes + kStoreOffPrevious, kStoreOffNext - kStoreOffPrevious) ||
      !AllZero(bytes + kStoreOffUsed, kStoreOffReadMark - kStoreOffUsed) ||
      !AllZero(bytes + kStoreOffReadMark + 1, kStorePayloadOffset - kStoreOffReadMark - 1))
    Damaged(number, "a directory block has header fields it never holds");
  const uint64_t count = BlockCount();
  // A next link of 0 ends the chain, so only links at or beyond BlockCount are refused here.
  if (block.Next() >= count) Damaged(number, "the block lies beyond the end of the file");
  const int entriesEnd = kStorePayloadOffset + kStoreEntriesPerBlock * kStoreEntrySize;
  // The bytes after the last entry slot, up to the block's end, must stay zero.
  if (!AllZero(bytes + entriesEnd, kStoreBlockSize - entriesEnd)) Damaged(number, "a directory block is overwritten");
  std::vector<std::string> names;
  for (int i = 0; i < kStoreEntriesPerBlock; i++) {
    const int offset = kStorePayloadOffset + i * kStoreEntrySize;
    const uint32_t flags = block.Get32(offset);
    if ((flags & kStoreEntryUsed) == 0) {
      // Entries are never removed: a free one was never written.
      if (!AllZero(bytes + offset, kStoreEntrySize)) Damaged(number, "a free directory entry is not empty");
      continue;
    }
    // Only the used and directory flags are known, and the four bytes after the flags are reserved
    // and zero.
    if ((flags & ~(kStoreEntryUsed | kStoreEntryDirectory)) != 0 || block.Get32(offset + 4) != 0)
      Damaged(number, "a directory entry has unknown flags");
    const TStoreEntry entry = DecodeEntry(block, i);
    // Block 0 holds the store header and doubles as the end-of-chain mark, so no entry may point
    // at it.
    if (entry.first == 0 || entry.last == 0) Damaged(number, "an entry links to the store header");
    if (entry.first >= count || entry.last >= count) Damaged(number, "an entry links beyond the end of the file");
    // A directory keeps first equal to last; only a file's last moves as it grows.
    if (entry.IsDirectory() && entry.last != entry.first) Damaged(number, "a directory entry has two links");
    // nameEnd counts the name and its terminating zero, and every byte after it in the name field
    // must be zero: a name "abc" gives nameEnd 4 and leaves kStoreNameSize - 4 zero bytes.
    const size_t nameEnd = entry.name.size() + 1;
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find_first_of("/\\") != std::string::npos ||
        !AllZero(bytes + offset + 24 + nameEnd, kStoreNameSize - nameEnd))
      Damaged(number, "a directory entry has a name that this store never writes");
    // This catches repeats within this block only; ListDirectory checks across the whole chain.
    for (const std::string& seen : names)
      if (seen == entry.name) Damaged(number, "a directory holds a name twice");
    names.push_back(entry.name);
  }
}

// Layout from the slot's offset: flags at 0, first block at 8, last block at 16 and the zero-ended
// name at 24. The block number and slot index are kept so that CloseFile can rewrite the entry in
// place.
TStoreEntry TEncryptedStore::DecodeEntry(const TStoreBlock& block, int index) {
  int offset = kStorePayloadOffset + index * kStoreEntrySize;
  TStoreEntry entry;
  entry.flags = block.Get32(offset);
  entry.first = block.Get64(offset + 8);
  entry.last = block.Get64(offset + 16);
  if (!ReadStoreText(block.bytes.data() + offset + 24, kStoreNameSize, entry.name))
    Damaged(block.Number(), "a name has no end");
  entry.block = block.Number();
  entry.index = index;
  return entry;
}

// Scans the chain from firstBlock slot by slot and returns the first used entry whose name matches
// byte for byte. Without a match it raises when mustExist is set, else returns a default entry.
TStoreEntry TEncryptedStore::FindInDirectory(uint64_t firstBlock, const std::string& name, bool mustExist) {
  TLockGuard guard(lock);
  uint64_t steps = 0;
  // Following Next until 0 works because block 0 is never part of a chain.
  for (uint64_t number = firstBlock; number != 0;) {
    CheckChainStep(steps);
    TStoreBlock block = ReadBlockOfType(number, kStoreDirectory);
    for (int i = 0; i < kStoreEntriesPerBlock; i++) {
      if ((block.Get32(kStorePayloadOffset + i * kStoreEntrySize) & kStoreEntryUsed) == 0) continue;
      TStoreEntry entry = DecodeEntry(block, i);
      if (entry.name == name) return entry;
    }
    number = block.Next();
  }
  if (mustExist) RAISE_MSG(EFS_ERROR_GETFILEINFO, name.c_str());
  return TStoreEntry();
}

// Gathers every used entry of the chain, in block order and then slot order.
std::vector<TStoreEntry> TEncryptedStore::ListDirectory(uint64_t firstBlock) {
  TLockGuard guard(lock);
  std::vector<TStoreEntry> entries;
  uint64_t steps = 0;
  for (uint64_t number = firstBlock; number != 0;) {
    CheckChainStep(steps);
    // A block met again is a loop, not a second copy of its names.
    for (const TStoreEntry& seen : entries)
      if (seen.block == number) Damaged(0, "a chain of blocks loops");
    TStoreBlock block = ReadBlockOfType(number, kStoreDirectory);
    for (int i = 0; i < kStoreEntriesPerBlock; i++) {
      if ((block.Get32(kStorePayloadOffset + i * kStoreEntrySize) & kStoreEntryUsed) == 0) continue;
      TStoreEntry entry = DecodeEntry(block, i);
      // A name repeated in two different blocks of the chain is damage that CheckDirectoryBlock,
      // working on one block, cannot see.
      for (const TStoreEntry& seen : entries)
        if (seen.name == entry.name) Damaged(number, "a directory holds a name twice");
      entries.push_back(entry);
    }
    number = block.Next();
  }
  return entries;
}

// Splits at the last slash or backslash. "f" is looked up in the current directory, "/f" in the
// root, and "a/b/f" in a/b resolved from the current directory. A trailing separator leaves an
// empty name, which no entry holds.
TStoreEntry TEncryptedStore::GetFileInfo(const std::string& path, bool mustExist) {
  TLockGuard guard(lock);
  size_t split = path.find_last_of("/\\");
  if (split == std::string::npos) return FindInDirectory(currentBlock, path, mustExist);
  std::string directory = split == 0 ? std::string("/") : path.substr(0, split);
  return FindInDirectory(ResolveDirectory(directory), path.substr(split + 1), mustExist);
}

bool TEncryptedStore::Exists(const std::string& path, uint32_t attributes) {
  TLockGuard guard(lock);
  // The root has no entry of its own, so it is answered here.
  if (path == "/" && attributes == kStoreEntryDirectory) return true;
  TStoreEntry entry = GetFileInfo(path, false);
  // An entry matches when it has every bit in attributes. With 0 any found entry counts; with
  // kStoreEntryDirectory only directories do.
  return entry.Found() && (entry.flags & attributes) == attributes;
}

// Adds a name to the directory whose chain starts at dirBlock and gives it a fresh block of
// firstType, which serves as both its first and last block.
TStoreEntry TEncryptedStore::AddEntry(uint64_t dirBlock, const std::string& name, uint32_t flags,
                                      uint32_t firstType) {
  CheckName(name);
  // Looked up in the directory the entry goes into, not the current one.
  if (FindInDirectory(dirBlock, name, false).Found()) RAISE_MSG(EFS_ERROR_DIRCREATE_EXISTS, name.c_str());
  uint64_t steps = 0;
  uint64_t number = dirBlock;
  TStoreBlock block;
  int index = -1;
  // Stops at the first block with a free slot. When the chain's last block is full, a new
  // directory block is allocated, linked from it and written, and the entry goes into slot 0.
  for (;;) {
    CheckChainStep(steps);
    block = ReadBlockOfType(number, kStoreDirectory);
    for (int i = 0; i < kStoreEntriesPerBlock && index < 0; i++)
      if ((block.Get32(kStorePayloadOffset + i * kStoreEntrySize) & kStoreEntryUsed) == 0) index = i;
    if (index >= 0) break;
    if (block.Next() == 0) {
      uint64_t added = AllocateBlock(kStoreDirectory);
      block.Put64(kStoreOffNext, added);
      WriteBlock(block);
      // The entry goes into the new block, so it replaces the full one as read back from the
      // store.
      block = ReadBlockOfType(added, kStoreDirectory);
      index = 0;
      break;
    }
    number = block.Next();
  }
  uint64_t first = AllocateBlock(firstType);
  int offset = kStorePayloadOffset + index * kStoreEntrySize;
  // Clearing the slot first leaves the reserved word and the bytes after the name zero, as
  // CheckDirectoryBlock demands.
  std::memset(block.bytes.data() + offset, 0, kStoreEntrySize);
  block.Put32(offset, flags);
  block.Put64(offset + 8, first);
  block.Put64(offset + 16, first);
  std::memcpy(block.bytes.data() + offset + 24, name.data(), name.size());
  WriteBlock(block);
  // Decoded from the written block so the returned entry carries its block number and index.
  return DecodeEntry(block, index);
}

void TEncryptedStore::MakeDirectory(uint64_t dirBlock, const std::string& name) {
  TLockGuard guard(lock);
  AddEntry(dirBlock, name, kStoreEntryUsed | kStoreEntryDirectory, kStoreDirectory);
}

void TEncryptedStore::CreateFile(uint64_t dirBlock, const std::string& name) {
  TLockGuard guard(lock);
  AddEntry(dirBlock, name, kStoreEntryUsed, kStoreData);
}

// Creates each missing component along the path from the root, keeping existing directories. A
// component that exists as a file raises.
void TEncryptedStore::MakeDirectories(const std::string& path) {
  TLockGuard guard(lock);
  uint64_t block = kStoreRootBlock;
  for (const std::string& name : SplitStorePath(AbsolutePath(path))) {
    TStoreEntry entry = FindInDirectory(block, name, false);
    if (!entry.Found()) {
      MakeDirectory(block, name);
      // MakeDirectory returns nothing, so the new entry is looked up again for its first block.
      entry = FindInDirectory(block, name, true);
    }
    if (!entry.IsDirectory()) RAISE_MSG(EFS_ERROR_DIRCREATE_EXISTS, name.c_str());
    block = entry.first;
  }
}

}  // namespace talvine
