#include "transport/serial_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/host_config.h"
#include "foundation/messages.h"
#include "platform/serial_port.h"

namespace talvine {

TSerialConnection::TSerialConnection(THostConfig* host, int screenIndex) : TConnection(host, screenIndex) {
  port_ = host ? host->Address() : std::string();
}

TSerialConnection::~TSerialConnection() {
  if (fd_ >= 0) close(fd_);
}

void TSerialConnection::Connect() {
  const std::string config = hostConfig ? hostConfig->SerialConfig() : std::string();
  TSerialSettings settings;
  if (!ParseSerialConfig(config, &settings)) RAISE_MSG(SERIAL_ERROR_PARSE_DCB, config.c_str());
  fd_ = open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) RAISE_MSG(SERIAL_ERROR_OPEN, port_.c_str());
  // No other program may share the line while we have it.
  ioctl(fd_, TIOCEXCL);
  termios t{};
  if (tcgetattr(fd_, &t) != 0) RAISE_MSG(SERIAL_ERROR_SET_DCB);
  ApplySerialSettings(settings, &t);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) RAISE_MSG(SERIAL_ERROR_SET_DCB);
  // Lines without modem controls (a pty) refuse this; they need none.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_, TIOCMBIS, &lines);
  state = kConnected;
}

int TSerialConnection::GetBuffer(void* buffer, int size, bool /*raw*/) {
  if (size <= 0 || fd_ < 0) return 0;
  char* into = static_cast<char*>(buffer);
  int got = 0;
  // Until the first byte: no limit; then until the line is quiet.
  int timeout = -1;
  while (got < size) {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_.Handle(), POLLIN, 0}};
    const int ready = poll(waits, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) RaiseErrnoError("poll");
    if (waits[1].revents & POLLIN) {
      state = kClosedByPeer;
      return 0;
    }
    if (ready == 0) break;
    const ssize_t n = read(fd_, into + got, static_cast<size_t>(size - got));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A tty reads 0 only when its other end is gone (a pty whose master
    // closed); treat it as the failure it is.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      if (got > 0) break;  // what came before the failure still counts
      RAISE_MSG(SERIAL_ERROR_READ, port_.c_str(), std::strerror(error));
    }
    got += static_cast<int>(n);
    timeout = kReadIntervalMs;
  }
  return got;
}

void TSerialConnection::PutBuffer(const void* data, int length, bool /*raw*/) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(fd_, bytes, static_cast<size_t>(length));
    if (n > 0) {
      bytes += n;
      length -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int error = n < 0 ? errno : EIO;
    if (error == EAGAIN) {
      pollfd wait = {fd_, POLLOUT, 0};
      const int ready = poll(&wait, 1, kWriteStallMs);
      if (ready > 0 && !(wait.revents & (POLLERR | POLLHUP))) continue;
      error = ready == 0 ? ETIMEDOUT : EIO;
    }
    RAISE_MSG(SERIAL_ERROR_WRITE, port_.c_str(), std::strerror(error));
  }
}

void TSerialConnection::Shutdown() { stop_.Set(); }

}  // namespace talvine
