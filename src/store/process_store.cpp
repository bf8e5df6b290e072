#include "store/process_store.h"

#include <mutex>

#include "foundation/exception.h"

namespace talvine {

TEncryptedStore& ProcessStore() {
  static TEncryptedStore store;
  return store;
}

bool AppendToStoreLog(const std::string& logFile, const void* data, size_t count) {
  TEncryptedStore& store = ProcessStore();
  if (!store.IsOpen()) return false;
  const size_t slash = logFile.find_last_of('/');
  const std::string name = slash == std::string::npos ? logFile : logFile.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return true;
  const std::string path = "/logs/" + name;
  // Sessions log from their own threads; one append at a time keeps the
  // find-the-end-then-write of each whole.
  static std::mutex appending;
  std::lock_guard<std::mutex> guard(appending);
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
