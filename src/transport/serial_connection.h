// A session over a serial line: the device named by the host's address
// (/dev/ttyS0, /dev/ttyUSB0, a pty), set up from SERIAL_CONFIG, with DTR
// and RTS raised. A line that fails once open (a USB adapter pulled out)
// ends the session with an error naming the port.
#pragma once

#include <string>

#include "foundation/threads.h"
#include "transport/connection.h"

namespace talvine {

class TSerialConnection : public TConnection {
 public:
  // After the first byte a read gathers more until the line has been quiet
  // this long.
  static constexpr int kReadIntervalMs = 10;
  // A write that makes no progress this long (flow control holding the
  // line) fails instead of holding the keyboard.
  static constexpr int kWriteStallMs = 5000;

  TSerialConnection(THostConfig* host, int screenIndex);
  ~TSerialConnection() override;

  // A reader never waits for more serial data before handling what it has.
  bool WaitForData(int64_t /*microseconds*/) override { return false; }
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool raw) override;
  void Connect() override;
  void Shutdown() override;

 private:
  std::string port_;
  int fd_ = -1;
  TGateEvent stop_{false};
};

}  // namespace talvine
