#include "app/store_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "foundation/messages.h"

namespace talvine {

namespace {

void PrintText(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// False when a file of that name is there already (it is kept as it is).
bool WriteHostFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return false;
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (fd >= 0) ::unlink(path.c_str());  // no partial file is left as if written
    errno = error;
    std::string text = FORMAT_MSG(STORE_EXPORT_CANNOT_WRITE, path.c_str());
    RaiseErrnoError("%s", text.c_str());
  }
  return true;
}

// Names come from a file that may be damaged or hostile: one that would
// leave the target directory is refused.
void CheckExportName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    RAISE_MSG(STORE_EXPORT_BAD_NAME, name.c_str());
}

// Inside the tree a link is never followed; the target the user named may be
// one.
void MakeHostDirectory(const std::string& path, bool followLink = false) {
  struct stat info {};
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno == EEXIST && (followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0 &&
      S_ISDIR(info.st_mode))
    return;
  std::string text = FORMAT_MSG(STORE_EXPORT_CANNOT_WRITE, path.c_str());
  RaiseErrnoError("%s", text.c_str());
}

// Writes out what it can; every file or directory that it could not write
// is said with its reason and counted, so the export never looks whole
// when it is not.
class TStoreExport {
 public:
  explicit TStoreExport(TEncryptedStore& store) : store(store) {}
  int Failures() const { return failures; }

  void Directory(uint64_t block, const std::string& storePath, const std::string& hostPath) {
    std::vector<TStoreEntry> entries;
    try {
      // A directory reached twice would make a tree without end.
      if (!seen.insert(block).second)
        RAISE_MSG(EFS_ERROR_DAMAGED, static_cast<unsigned long long>(block), "a directory is reached twice");
      entries = store.ListDirectory(block);
    } catch (const TException& e) {
      Failed(e.text);
      return;
    }
    for (const TStoreEntry& entry : entries) {
      try {
        CheckExportName(entry.name);
        const std::string child = storePath + "/" + entry.name;
        const std::string target = hostPath + "/" + entry.name;
        if (entry.IsDirectory()) {
          MakeHostDirectory(target);
          Directory(store.ResolveDirectory(child), child, target);
        } else {
          File(child, target);
        }
      } catch (const TException& e) {
        Failed(e.text);
      }
    }
  }

 private:
  void File(const std::string& storePath, const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) return Kept(target);
    StoreFile file = store.OpenFile(storePath);
    std::string data;
    char buffer[kStoreBlockSize];
    while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) data.append(buffer, got);
    if (!WriteHostFile(target, data)) Kept(target);
  }

  void Kept(const std::string& target) {
    PrintText(FORMAT_MSG(STORE_EXPORT_KEPT, target.c_str()));
    failures++;
  }

  void Failed(const std::string& text) {
    PrintText(text + "\n");
    failures++;
  }

  TEncryptedStore& store;
  std::set<uint64_t> seen;
  int failures = 0;
};

}  // namespace

int ExportStoreTree(TEncryptedStore& store, const std::string& target) {
  MakeHostDirectory(target, true);
  TStoreExport writer(store);
  writer.Directory(kStoreRootBlock, "", target);
  return writer.Failures();
}

}  // namespace talvine
