/*
 * Serves the whole process from one static store. StoreFileName maps a host log path to a store
 * file name. The replace, read and append helpers each hold one mutex around all their store
 * calls, so a file's look-up, creation and write happen together.
 */
#include "store/process_store.h"

#include <algorithm>
#include <mutex>

#include "foundation/exception.h"

namespace talvine {

namespace {

// Sessions log and read keys from their own threads; a file's
// look-up-then-write is done whole, one at a time.
std::mutex& StoreFilesLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TEncryptedStore& ProcessStore() {
  static TEncryptedStore store;
  return store;
}

std::string StoreFileName(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  // For "/var/log/s.log" the name is "s.log". A path ending in "/", "." or ".." gives an empty
  // name.
  if (name == "." || name == "..") name.clear();
  return name;
}

void ReplaceStoreFile(const std::string& path, const void* data, size_t count) {
  TEncryptedStore& store = ProcessStore();
  const size_t slash = path.find_last_of('/');
  // For "/known" the slash is at 0, so the directory is "/" and the name is "known". For "/a/b"
  // the directory is "/a".
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  std::lock_guard<std::mutex> guard(StoreFilesLock());
  if (!store.Exists(path)) store.CreateFile(store.ResolveDirectory(directory), path.substr(slash + 1));
  StoreFile file = store.OpenFile(path);
  // Truncating first drops any longer old contents before the new bytes are written.
  store.TruncateFile(file);
  store.WriteFile(file, data, count);
  store.CloseFile(file);
}

bool ReadStoreFile(const std::string& path, size_t limit, SshSecureBytes* out) {
  TEncryptedStore& store = ProcessStore();
  std::lock_guard<std::mutex> guard(StoreFilesLock());
  const TStoreEntry entry = store.GetFileInfo(path, false);
  if (!entry.Found() || entry.IsDirectory()) return false;
  StoreFile file = store.OpenFile(path);
  out->clear();
  SshSecureBytes chunk(kStoreBlockSize);
  // The loop reads block-sized chunks, cutting the last one to what is left of the limit. A limit
  // of 0 returns true with out empty.
  while (out->size() < limit) {
    const size_t got = store.ReadFile(file, chunk.data(), std::min(chunk.size(), limit - out->size()));
    if (got == 0) break;
    out->insert(out->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return true;
}

bool AppendToStoreLog(const std::string& logFile, const void* data, size_t count) {
  TEncryptedStore& store = ProcessStore();
  // This is checked before the mutex is taken, so outside storage mode the caller gets false at
  // once.
  if (!store.IsOpen()) return false;
  const std::string name = StoreFileName(logFile);
  if (name.empty()) return true;
  const std::string path = "/logs/" + name;
  std::lock_guard<std::mutex> guard(StoreFilesLock());
  try {
    if (!store.Exists(path)) store.CreateFile(store.ResolveDirectory("/logs"), name);
    StoreFile file = store.OpenFile(path);
    store.SeekToEnd(file);
    store.WriteFile(file, data, count);
    store.CloseFile(file);
  } catch (const TException&) {
    // Like a log file that cannot be opened: skipped, the session goes on.
  }
  return true;
}

}  // namespace talvine
