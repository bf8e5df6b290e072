/*
 * Rewrites an encrypted store into a freshly created one by walking its directory tree, then puts
 * the copy in place of the original with a rename. CopyStoreTree starts at the root block with an
 * empty path. CopyDirectory creates each subdirectory in the target before descending into it and
 * copies files one store block at a time. UpgradeStoreFile opens the source, removes any leftover
 * side file, then builds, fills, syncs and closes the new store. It renames the new store over the
 * original and syncs the containing directory; any exception removes the side file and is
 * rethrown.
 */
#include "store/store_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "foundation/messages.h"
#include "store/store_create.h"

namespace talvine {

namespace {

// Creates the file under `toDirectory`, then opens it in the target by the same path as in the
// source, since the two trees mirror each other. It copies until ReadFile returns 0.
void CopyFile(TEncryptedStore& from, const std::string& path, TEncryptedStore& to, uint64_t toDirectory,
              const std::string& name) {
  to.CreateFile(toDirectory, name);
  StoreFile source = from.OpenFile(path);
  StoreFile target = to.OpenFile(path);
  SshSecureBytes buffer(kStoreBlockSize);
  while (size_t got = from.ReadFile(source, buffer.data(), buffer.size())) to.WriteFile(target, buffer.data(), got);
  to.CloseFile(target);
}

// `seen` holds source directory blocks for the whole walk, so a block met a second time anywhere
// in the tree raises instead of recursing.
void CopyDirectory(TEncryptedStore& from, uint64_t fromBlock, const std::string& path, TEncryptedStore& to,
                   std::set<uint64_t>& seen) {
  // A directory reached twice would make a tree without end.
  if (!seen.insert(fromBlock).second)
    RAISE_MSG(EFS_ERROR_DAMAGED, static_cast<unsigned long long>(fromBlock), "a directory is reached twice");
  // The root's empty path becomes "/" here, while children are built as path + "/" + name.
  const uint64_t toBlock = to.ResolveDirectory(path.empty() ? "/" : path);
  for (const TStoreEntry& entry : from.ListDirectory(fromBlock)) {
    // Example: path "" with entry "docs" gives "/docs"; inside it, "a.txt" gives "/docs/a.txt".
    const std::string child = path + "/" + entry.name;
    if (entry.IsDirectory()) {
      // The directory must exist in `to` before the recursive call resolves `child` there by path.
      to.MakeDirectory(toBlock, entry.name);
      CopyDirectory(from, from.ResolveDirectory(child), child, to, seen);
    } else {
      CopyFile(from, child, to, toBlock, entry.name);
    }
  }
}

[[noreturn]] void RaiseUpgradeError(const std::string& path) {
  std::string text = FORMAT_MSG(EFS_ERROR_OPEN, path.c_str());
  RaiseErrnoError("%s", text.c_str());
}

// Example: "/data/a.store" syncs "/data", "/a.store" syncs "/", and "a.store" syncs "."; a
// directory that cannot be opened is skipped without an error.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void CopyStoreTree(TEncryptedStore& from, TEncryptedStore& to) {
  std::set<uint64_t> seen;
  CopyDirectory(from, kStoreRootBlock, "", to, seen);
}

std::string UpgradeFileBeside(const std::string& path) { return path + ".upgrade"; }

void UpgradeStoreFile(const std::string& path, const std::string& password, const TStoreKdfCost& cost) {
  TEncryptedStore from;
  from.Open(path, password);
  const std::string beside = UpgradeFileBeside(path);
  // What an earlier, interrupted upgrade left is only ever a copy.
  if (::unlink(beside.c_str()) != 0 && errno != ENOENT) RaiseUpgradeError(beside);
  try {
    CreateStoreFile(beside, password, cost);
    TEncryptedStore to;
    to.Open(beside, password);
    CopyStoreTree(from, to);
    to.Sync();
    to.Close();
    from.Close();
    // Both stores are closed before the rename, so the file that replaces `path` is complete.
    if (::rename(beside.c_str(), path.c_str()) != 0) RaiseUpgradeError(path);
    SyncDirectoryOf(path);
  } catch (...) {
    ::unlink(beside.c_str());
    throw;
  }
}

}  // namespace talvine
