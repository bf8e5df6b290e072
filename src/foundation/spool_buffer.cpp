/*
 * Keeps the bytes of TSpoolBuffer in 64 KiB memory chunks up to memoryLimit and sends the overflow
 * to a temporary file, written at writeOffset. Take serves bytes from the front chunk. Through
 * Refill it reads the file back one chunk at a time from readOffset, but only once memory is
 * empty. Append writes to memory only while the file holds nothing, so file bytes are always newer
 * than memory bytes and first-in first-out order holds. memoryBytes and fileBytes together make
 * Size.
 */
#include "foundation/spool_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/exception.h"

namespace talvine {

namespace {

// Prefers O_TMPFILE on the directory, which gives a file with no name at all. TMPDIR is used when
// it is set and not empty, else /tmp. Returns -1 when both ways fail.
int OpenSpoolFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  int fd = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string name = base + "/talvine-spool-XXXXXX";
  // mkostemp replaces the trailing XXXXXX in place, so name holds the real path for the unlink.
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace

TSpoolBuffer::~TSpoolBuffer() { Clear(); }

void TSpoolBuffer::Clear() {
  chunks.clear();
  memoryBytes = 0;
  if (fd >= 0) close(fd);
  fd = -1;
  readOffset = writeOffset = 0;
  fileBytes = 0;
}

void TSpoolBuffer::Append(const uint8_t* data, size_t length) {
  if (length == 0) return;
  // Once bytes wait in the file, later bytes must queue behind them.
  if (fileBytes == 0) {
    // Example: a limit of 100000 with 90000 held leaves room for 10000, so a 25000-byte append
    // puts 10000 in memory and 15000 in the file.
    const size_t room = memoryBytes < memoryLimit ? memoryLimit - memoryBytes : 0;
    const size_t now = std::min(room, length);
    AppendToMemory(data, now);
    data += now;
    length -= now;
  }
  if (length > 0) AppendToFile(data, length);
}

void TSpoolBuffer::AppendToMemory(const uint8_t* data, size_t length) {
  while (length > 0) {
    // A new chunk is started when the last one is full; reserving kChunk up front keeps insert
    // from reallocating.
    if (chunks.empty() || chunks.back().bytes.size() >= kChunk) {
      chunks.emplace_back();
      chunks.back().bytes.reserve(kChunk);
    }
    std::vector<uint8_t>& back = chunks.back().bytes;
    const size_t n = std::min(length, kChunk - back.size());
    back.insert(back.end(), data, data + n);
    data += n;
    length -= n;
    memoryBytes += n;
  }
}

void TSpoolBuffer::AppendToFile(const uint8_t* data, size_t length) {
  // The file is opened on the first spill and reused until Clear or a failed truncate.
  if (fd < 0) fd = OpenSpoolFile();
  if (fd < 0) RaiseSystemError("Cannot create a temporary file for queued data.");
  while (length > 0) {
    // pwrite uses an explicit offset, so reads by Refill at readOffset do not move the write
    // position.
    const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(writeOffset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseSystemError("Cannot write queued data to a temporary file.");
    data += n;
    length -= static_cast<size_t>(n);
    writeOffset += static_cast<uint64_t>(n);
    fileBytes += static_cast<size_t>(n);
  }
}

void TSpoolBuffer::Refill() {
  // Memory is refilled only when it is empty, so a refilled chunk never overtakes older bytes
  // still in memory.
  if (memoryBytes > 0 || fileBytes == 0) return;
  Chunk chunk;
  chunk.bytes.resize(std::min(fileBytes, kChunk));
  size_t got = 0;
  while (got < chunk.bytes.size()) {
    const ssize_t n = pread(fd, chunk.bytes.data() + got, chunk.bytes.size() - got, static_cast<off_t>(readOffset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseSystemError("Cannot read queued data back from a temporary file.");
    got += static_cast<size_t>(n);
    readOffset += static_cast<uint64_t>(n);
  }
  fileBytes -= got;
  memoryBytes += got;
  chunks.push_back(std::move(chunk));
  if (fileBytes == 0) {
    // Drained: the file starts over, and so does its disk space.
    readOffset = writeOffset = 0;
    // If truncation fails the descriptor is dropped, and AppendToFile opens a fresh file next
    // time.
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      fd = -1;
    }
  }
}

size_t TSpoolBuffer::Take(uint8_t* out, size_t size) {
  size_t taken = 0;
  while (taken < size) {
    Refill();
    if (chunks.empty()) break;
    Chunk& front = chunks.front();
    // Copies as much as the front chunk holds past head and pops a used-up chunk. The loop ends
    // early when neither memory nor the file has bytes left.
    const size_t n = std::min(size - taken, front.bytes.size() - front.head);
    std::memcpy(out + taken, front.bytes.data() + front.head, n);
    front.head += n;
    taken += n;
    memoryBytes -= n;
    if (front.head == front.bytes.size()) chunks.pop_front();
  }
  return taken;
}

}  // namespace talvine
