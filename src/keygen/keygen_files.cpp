/*
 * Reads, sniffs and writes key files for keygen, either on disk or through the key file store that
 * KeyFileStore returns when one is set. Each public function checks for the store first and sends
 * the work there, so callers get the same results from disk and store. Private keys on disk are
 * written to a temporary file beside the target and renamed over it only once complete. Public
 * keys are written in place. Errors come back as text in an output string or as a
 * KeygenPublicResult.
 */
#include "keygen/keygen_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "crypto/key_file_store.h"
#include "foundation/exception.h"
#include "keygen/keygen_lines.h"
#include "ssh/key_file.h"
#include "ssh/openssh_key_file.h"
#include "ssh/openssh_key_writer.h"

namespace talvine {

namespace {

constexpr size_t kMaxPublicLine = 4096;
// Enough to find the armour line of any key file.
constexpr size_t kSniffLength = 32768;
// Far more than any key file or list of public keys holds.
constexpr size_t kMaxStoredKeyFile = 1 << 20;

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Returns false so callers can return its result directly. A named temporary file is removed so no
// partial key is left behind.
bool Fail(std::string* error, int code, const std::string& temporary) {
  *error = std::strerror(code);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  return false;
}

}  // namespace

SshKeyPtr KeygenReadKeyLine(const char*& cursor) {
  // Tries kKeyRsa1 first, then kKeyUnspec, each from the original cursor. The cursor moves only
  // when a key is read. A TException from KeyRead means only that this type did not fit.
  for (int type : {kKeyRsa1, kKeyUnspec}) {
    SshKeyPtr key = KeyNew(type);
    const char* p = cursor;
    try {
      if (KeyRead(*key, p) == 1) {
        cursor = p;
        return key;
      }
    } catch (const TException&) {
      // Not a key of this kind; the next may read.
    }
  }
  return nullptr;
}

KeygenFilePtr KeygenOpenKeyFile(const std::string& path) {
  SshKeyFileStore* store = KeyFileStore();
  if (store == nullptr) return KeygenOpenFile(path);
  SshSecureBytes bytes;
  // A failed store read is reported as ENOENT, so callers printing strerror show a missing file.
  if (!store->Read(path, kMaxStoredKeyFile, &bytes)) {
    errno = ENOENT;
    return nullptr;
  }
  // A memory stream of its own, so the lines are read as from a file.
  KeygenFilePtr file(::fmemopen(nullptr, bytes.size() + 1, "w+b"));
  if (!file) return nullptr;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return nullptr;
  // Rewinding after the write makes reads start at the first byte.
  std::rewind(file.get());
  return file;
}

std::string KeygenShownPath(const std::string& path) {
  SshKeyFileStore* store = KeyFileStore();
  return store ? store->ShownName(path) : path;
}

bool KeygenIsPublicKeyFile(const std::string& path) {
  KeygenFilePtr file = KeygenOpenKeyFile(path);
  KeygenLine line;
  while (file && KeygenReadFileLine(file.get(), kMaxPublicLine, &line)) {
    const char* p = line.text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') continue;
    if (KeygenReadKeyLine(p)) return true;
  }
  return false;
}

bool KeygenIsOpenSshFile(const std::string& path) {
  SshSecureBytes head;
  // Only the first kSniffLength bytes are read to look for the OpenSSH armour.
  return ReadKeyFileBytes(path, kSniffLength, &head) && IsOpenSshKeyText(head.data(), head.size());
}

namespace {

// In storage mode the key goes straight into the store, whose file is only
// replaced once the whole key is written.
bool SaveStoredPrivate(SshKeyFileStore& store, const SshKey& key, const std::string& path,
                       const std::string& passphrase, const std::string& comment, KeygenFormat format,
                       std::string* error) {
  try {
    // OpenSSH format text is built in memory and handed to the store; other formats go through
    // SaveKeyFile with the same path.
    if (format == KeygenFormat::kOpenSsh) {
      const SshSecureBytes text = OpenSshKeyText(key, passphrase, comment);
      store.Write(path, text.data(), text.size());
      return true;
    }
    // A false from SaveKeyFile carries no text, so the error is left empty; a TException passes
    // its text up instead.
    if (SaveKeyFile(key, path, passphrase, comment)) return true;
    *error = "";
    return false;
  } catch (const TException& e) {
    *error = e.text;
    return false;
  }
}

KeygenPublicResult WriteStoredPublic(SshKeyFileStore& store, const SshKey& key, const std::string& path,
                                     const std::string& comment) {
  char* text = nullptr;
  size_t length = 0;
  FILE* line = ::open_memstream(&text, &length);
  if (line == nullptr) return KeygenPublicResult::kNotOpened;
  // The key line and comment are built in an in-memory stream. text and length are valid only
  // after fclose, and owned frees the buffer on every path after that.
  bool ok = KeyWrite(key, line) && std::fprintf(line, " %s\n", comment.c_str()) >= 0;
  ok = std::fclose(line) == 0 && ok;
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (!ok) return KeygenPublicResult::kNotWritten;
  try {
    store.Write(path, reinterpret_cast<const uint8_t*>(text), length);
  } catch (const TException& e) {
    std::printf("%s\n", e.text.c_str());
    // A failed store write is printed and reported as kNotOpened.
    return KeygenPublicResult::kNotOpened;
  }
  return KeygenPublicResult::kWritten;
}

}  // namespace

bool KeygenSavePrivate(const SshKey& key, const std::string& path, const std::string& passphrase,
                       const std::string& comment, KeygenFormat format, std::string* error) {
  if (SshKeyFileStore* store = KeyFileStore())
    return SaveStoredPrivate(*store, key, path, passphrase, comment, format, error);
  // mkstemp creates the file for its owner alone.
  std::string temporary = path + ".XXXXXX";
  // The temporary file lies in the target's directory, so the rename replaces the key in one step
  // and readers see either the old file or the whole new one.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Fail(error, errno, "");
  try {
    if (format == KeygenFormat::kOpenSsh) {
      const SshSecureBytes text = OpenSshKeyText(key, passphrase, comment);
      // The text is flushed to disk with fsync before the rename. errno is saved first, because
      // close can change it.
      if (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return Fail(error, code, temporary);
      }
      ::close(fd);
    } else {
      ::close(fd);
      // For other formats the descriptor is closed and SaveKeyFile writes the temporary file by
      // its path.
      if (!SaveKeyFile(key, temporary, passphrase, comment)) {
        ::unlink(temporary.c_str());
        *error = "";
        return false;
      }
    }
  } catch (const TException& e) {
    ::unlink(temporary.c_str());
    *error = e.text;
    return false;
  }
  // A failed rename removes the temporary file and leaves any earlier key in place.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return Fail(error, errno, temporary);
  return true;
}

KeygenPublicResult KeygenWritePublic(const SshKey& key, const std::string& path, const std::string& comment) {
  if (SshKeyFileStore* store = KeyFileStore()) return WriteStoredPublic(*store, key, path, comment);
  // Public keys overwrite the target directly, created readable by all.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return KeygenPublicResult::kNotOpened;
  // fdopen takes over the descriptor, so fclose closes it; it is closed by hand only when fdopen
  // fails.
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return KeygenPublicResult::kNotOpened;
  }
  bool ok = KeyWrite(key, file) && std::fprintf(file, " %s\n", comment.c_str()) >= 0;
  // A failed fclose, which may be where buffered bytes first fail to write, also counts as not
  // written.
  ok = std::fclose(file) == 0 && ok;
  return ok ? KeygenPublicResult::kWritten : KeygenPublicResult::kNotWritten;
}

}  // namespace talvine
