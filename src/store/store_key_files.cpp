/*
 * Serves key files from the process store. A path maps to "/keys/" plus the name StoreFileName
 * gives for it. When that name is empty, the file does not exist, does not read and raises on
 * write. Read turns any TException into false, and UseStoreForKeyFiles registers one
 * function-local static instance through SetKeyFileStore.
 */
#include "store/store_key_files.h"

#include "foundation/messages.h"
#include "store/process_store.h"

namespace talvine {

std::string StoreKeyPath(const std::string& path) { return "/keys/" + StoreFileName(path); }

bool TStoreKeyFiles::Exists(const std::string& path) {
  if (StoreFileName(path).empty()) return false;
  const TStoreEntry entry = ProcessStore().GetFileInfo(StoreKeyPath(path), false);
  return entry.Found() && !entry.IsDirectory();
}

bool TStoreKeyFiles::Read(const std::string& path, size_t limit, SshSecureBytes* out) {
  if (StoreFileName(path).empty()) return false;
  try {
    return ReadStoreFile(StoreKeyPath(path), limit, out);
  } catch (const TException&) {
    // A damaged file reads like one that cannot be opened.
    return false;
  }
}

void TStoreKeyFiles::Write(const std::string& path, const uint8_t* data, size_t length) {
  if (StoreFileName(path).empty()) RAISE_MSG(EFS_ERROR_GETFILEINFO, StoreKeyPath(path).c_str());
  ReplaceStoreFile(StoreKeyPath(path), data, length);
}

std::string TStoreKeyFiles::ShownName(const std::string& path) { return StoreKeyPath(path); }

void UseStoreForKeyFiles() {
  static TStoreKeyFiles keys;
  SetKeyFileStore(&keys);
}

}  // namespace talvine
