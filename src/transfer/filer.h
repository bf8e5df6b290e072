// A filer: the copy command's view of a remote file system over an
// established connection, with a cache of directory listings so that
// walking a tree lists no directory twice.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/host_config.h"

namespace talvine {

class TConnection;
class TSessionStringReader;

struct TFileEntry {
  static constexpr uint32_t kDirectory = 0x10;

  bool link = false;
  std::string directory;     // the listed directory that produced the entry
  int64_t modified = 0;      // seconds since 1970
  uint32_t permissions = 0;  // rwx bits for owner, group, others
  uint32_t attributes = 0;   // kDirectory or 0
  uint64_t size = 0;
  std::string name;

  bool IsDirectory() const { return (attributes & kDirectory) != 0; }
};

using TFileList = std::vector<TFileEntry>;

// One file of a copy of several: `name` for the progress, `size` as listed.
struct TFileCopy {
  std::string remote, local, name;
  uint64_t size = 0;
};

class TFilerCallback {
 public:
  virtual ~TFilerCallback() = default;
  // A single-file copy begins.
  virtual void OnStart(uint64_t /*size*/) {}
  // `done` bytes of the current file have been copied.
  virtual void OnProgress(uint64_t /*done*/) {}
  // A listing held `name`, which is not a plain name: it was left out.
  virtual void OnRefusedName(const std::string& /*name*/) {}
  // A copy of a whole stream begins a file: `name` as the peer sent it or
  // as it is sent, `localPath` the file being written (empty on uploads).
  virtual void OnBeginFile(const std::string& /*name*/, const std::string& /*localPath*/) {}
  // That file is complete.
  virtual void OnEndFile() {}
  // One item could not be copied and the copy goes on, as scp's own
  // "scp: NAME: reason" lines do: the exit status becomes 1.
  virtual void OnError(const std::string& /*text*/) {}
};

// A name a listing may hold: one component of the directory listed, never
// one that leads elsewhere once joined to a local or remote directory.
bool IsPlainName(const std::string& name);
// A plain name that a terminal and a line-based protocol take as it is:
// no control character either.
bool IsPrintableName(const std::string& name);

class TFiler {
 public:
  // A listing larger than this is not a directory but a host that never stops.
  static constexpr uint32_t kMaxListingBytes = 256u << 20;

  TFiler(const THostConfig& host, TFilerCallback* callback) : hostConfig(host), callback(callback) {}
  virtual ~TFiler() = default;
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;

  void SetCallback(TFilerCallback* newCallback) { callback = newCallback; }
  void SetStringReader(TSessionStringReader* reader) { stringReader = reader; }
  // The connection belongs to the caller.
  void SetConnection(TConnection* newConnection) { connection = newConnection; }

  // Breaks a blocked read from another thread.
  virtual void Abort() = 0;
  // The cached listing of `path`, else the remote one (then cached).
  void List(TFileList& out, const std::string& path);
  void ListCurrent(TFileList& out) { List(out, GetCurrentDirectory()); }
  virtual void MakeDirectory(const std::string& path, bool report) = 0;
  virtual std::string ChangeDirectory(const std::string& path) = 0;
  virtual void Open() = 0;
  virtual std::string GetCurrentDirectory() { return currentDirectory; }
  // Copies one regular file.
  virtual void Get(const std::string& remoteName, const std::string& localFile) = 0;
  virtual void Put(const std::string& localFile, const std::string& remoteName, uint32_t mode) = 0;
  // Copies several regular files down, each between OnBeginFile and
  // OnEndFile; here one Get after another.
  virtual void GetFiles(const std::vector<TFileCopy>& copies);
  virtual void Remove(const std::string& name) = 0;
  // What `path` is, if it exists: from the listing of its parent, unless
  // the filer can ask for one path.
  virtual bool Lookup(const std::string& path, TFileEntry& out);

  void InvalidateCurrent() { Invalidate(currentDirectory); }
  // Drops `path` and every cached key that contains it (subtrees first).
  void Invalidate(const std::string& path);
  void InvalidateAll() { cache.clear(); }
  bool IsCached(const std::string& path) const { return cache.count(path) != 0; }

 protected:
  virtual void ListRemote(TFileList& out, const std::string& path) = 0;

  std::map<std::string, TFileList> cache;
  THostConfig hostConfig;
  TConnection* connection = nullptr;
  TSessionStringReader* stringReader = nullptr;
  TFilerCallback* callback = nullptr;
  std::string currentDirectory;
};

}  // namespace talvine
