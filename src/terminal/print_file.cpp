/*
 * Buffers printed bytes and writes them to a descriptor opened in append mode. Write queues bytes
 * only while a descriptor is open and flushes at kBufferLimit. Close flushes, closes and resets
 * the descriptor, and Open closes any previous target first.
 */
#include "terminal/print_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talvine {

void TPrintFile::Open(const std::string& target) {
  Close();
  // On failure fd stays -1, so Write drops every byte.
  fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
}

void TPrintFile::Write(uint8_t byte) {
  if (fd < 0) return;
  buffer += static_cast<char>(byte);
  if (buffer.size() >= kBufferLimit) Flush();
}

void TPrintFile::Flush() {
  size_t done = 0;
  while (fd >= 0 && done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A printer that stops taking bytes loses them, as an unopened one does.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The buffer is cleared even when writing stopped early, so unsent bytes are dropped.
  buffer.clear();
}

void TPrintFile::Close() {
  if (fd < 0) return;
  Flush();
  ::close(fd);
  fd = -1;
}

}  // namespace talvine
