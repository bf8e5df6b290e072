#include "transport/file_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/host_config.h"
#include "foundation/messages.h"

namespace talvine {

namespace {

[[noreturn]] void RaiseReadOnly() {
  RaiseError("%s", "TFileConnection::PutBuffer. TFileConnection is read only connection.");
}

}  // namespace

TFileConnection::TFileConnection(THostConfig* host, int screenIndex) : TConnection(host, screenIndex) {
  path_ = host ? host->Address() : std::string();
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    open_errno_ = errno;
  else
    state = kConnected;
}

TFileConnection::~TFileConnection() {
  if (fd_ >= 0) close(fd_);
}

void TFileConnection::Connect() {
  // Ending at once would look like an empty file.
  if (fd_ < 0) RAISE_MSG(FILE_ERROR_OPEN, path_.c_str(), std::strerror(open_errno_));
}

int TFileConnection::GetBuffer(void* buffer, int size, bool /*raw*/) {
  if (written_.load()) RaiseReadOnly();
  if (size <= 0 || fd_ < 0) return 0;
  ssize_t n;
  do {
    n = read(fd_, buffer, 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || stop_.IsSet()) {
    state = kClosedByPeer;
    return 0;
  }
  // The pace of the playback; an end request cuts it short.
  stop_.Wait(kByteIntervalMs);
  return 1;
}

void TFileConnection::PutBuffer(const void* /*data*/, int /*length*/, bool /*raw*/) {
  written_ = true;
  RaiseReadOnly();
}

void TFileConnection::Shutdown() { stop_.Set(); }

}  // namespace talvine
