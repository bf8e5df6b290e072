/*
 * Routes key-file existence checks and reads to the store installed through SetKeyFileStore or,
 * while none is, to the file system; the atomic pointer lets any thread consult it without a lock.
 */
#include "crypto/key_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <openssl/crypto.h>

namespace talvine {

namespace {

std::atomic<SshKeyFileStore*> installed{nullptr};

}  // namespace

SshKeyFileStore* KeyFileStore() { return installed.load(); }

void SetKeyFileStore(SshKeyFileStore* store) { installed.store(store); }

bool KeyFileExists(const std::string& path) {
  if (SshKeyFileStore* store = KeyFileStore()) return store->Exists(path);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool ReadKeyFileBytes(const std::string& path, size_t limit, SshSecureBytes* out) {
  if (SshKeyFileStore* store = KeyFileStore()) return store->Read(path, limit, out);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  uint8_t chunk[4096];
  while (out->size() < limit) {
    // Each read is capped at what is still allowed, so the total stops at exactly `limit`; EINTR
    // retries, and end of file or another error ends the loop with the bytes so far.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->insert(out->end(), chunk, chunk + n);
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  ::close(fd);
  return true;
}

}  // namespace talvine
