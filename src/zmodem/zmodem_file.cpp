/*
 * Keeps the local file of a ZModem transfer behind one descriptor. To receive, Create opens a new
 * hidden partial file beside the target, and Write places data at the positions the sender gives.
 * Commit then closes it and renames it to the wanted name or the first free numbered one. To send,
 * Open accepts a regular file whose size fits 32-bit positions, and Read fetches by offset. Close,
 * which the destructor also runs, removes any partial file that was not committed.
 */
#include "zmodem/zmodem_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/messages.h"

namespace talvine {

namespace {

// How many names after a taken one are tried ("name.1" to "name.999").
constexpr int kFreeNameAttempts = 1000;

}  // namespace

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means RENAME_NOREPLACE is not supported here. Any other error, EEXIST
  // included, reaches the caller through errno.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a new link fails on a name that exists.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // After the link the data has both names, and dropping the old one finishes the move.
  unlink(from.c_str());
  return true;
}

CZModemFile::~CZModemFile() { Close(); }

bool CZModemFile::IsSafeName(const std::string& name) {
  // The NUL check matters because a std::string can hold one, and c_str() would cut the name short
  // there.
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void CZModemFile::Create(const std::string& directory, const std::string& file_name) {
  Close();
  name = file_name;
  std::string dir = directory.empty() ? std::string(".") : directory;
  if (dir.back() != '/') dir += '/';
  target = dir + file_name;
  // The partial file is new and private; a link of that name is not followed.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For example, "a.txt" in process 4242 first tries ".a.txt.zmodem-4242-0". Only EEXIST moves
    // on to the next number, for up to 100 tries.
    partial = dir + "." + file_name + ".zmodem-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // errno is saved before clear() and the raise can change it.
    const int error = errno;
    partial.clear();
    RAISE_MSG(ZMODEM_ERROR_CREATE, target.c_str(), std::strerror(error));
  }
  written = 0;
}

void CZModemFile::Write(uint32_t position, const uint8_t* data, size_t length) {
  // A write that does not start at the current end is a resend. The file is cut to that position
  // first, so no stale bytes remain past the new data.
  if (position != written && ftruncate(fd, position) != 0) RAISE_MSG(ZMODEM_ERROR_WRITE, target.c_str(), std::strerror(errno));
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A pwrite that returns 0 makes no progress, so it is reported as ENOSPC rather than retried
    // forever.
    if (n <= 0) RAISE_MSG(ZMODEM_ERROR_WRITE, target.c_str(), std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
  written = static_cast<int64_t>(position) + static_cast<int64_t>(length);
}

void CZModemFile::Commit(uint32_t length) {
  if (written != length && ftruncate(fd, length) != 0) RAISE_MSG(ZMODEM_ERROR_WRITE, target.c_str(), std::strerror(errno));
  const int closed = close(fd);
  fd = -1;
  // EEXIST seeds the loop so that the first rename is tried. A failed close skips renaming and
  // removes the partial below.
  int error = closed == 0 ? EEXIST : errno;
  const std::string wanted = target;
  for (int attempt = 0; error == EEXIST && attempt < kFreeNameAttempts; ++attempt) {
    // For example, with "a.txt" and "a.txt.1" present, attempt 2 settles on "a.txt.2". Any error
    // other than EEXIST ends the search.
    target = attempt == 0 ? wanted : wanted + "." + std::to_string(attempt);
    error = RenameWithoutReplacing(partial, target) ? 0 : errno;
  }
  if (error != 0) {
    unlink(partial.c_str());
    partial.clear();
    RAISE_MSG(ZMODEM_ERROR_WRITE, wanted.c_str(), std::strerror(error));
  }
  partial.clear();
  size = length;
}

void CZModemFile::Open(const std::string& path) {
  Close();
  const size_t slash = path.find_last_of('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // If the file opened and is not regular, EISDIR is reported. Otherwise the errno from open or
    // fstat is reported.
    const int error = fd < 0 || S_ISREG(st.st_mode) ? errno : EISDIR;
    Close();
    RAISE_MSG(ZMODEM_ERROR_OPEN, path.c_str(), std::strerror(error));
  }
  // Positions on the wire are 32 bits.
  if (st.st_size > 0xFFFFFFFFll) {
    Close();
    RAISE_MSG(ZMODEM_ERROR_TOO_BIG, path.c_str());
  }
  size = st.st_size;
  target = path;
}

size_t CZModemFile::Read(uint32_t position, uint8_t* data, size_t length) {
  for (;;) {
    // pread may return fewer bytes than asked, and the caller receives that count.
    const ssize_t n = pread(fd, data, length, position);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RAISE_MSG(ZMODEM_ERROR_READ, target.c_str(), std::strerror(errno));
  }
}

void CZModemFile::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
  if (!partial.empty()) unlink(partial.c_str());
  partial.clear();
}

}  // namespace talvine
