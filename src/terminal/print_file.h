// The print target of printer controller mode: a file, or a device such as
// /dev/usb/lp0 opened like one, written in append mode.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

class TPrintFile {
 public:
  TPrintFile() = default;
  ~TPrintFile() { Close(); }
  TPrintFile(const TPrintFile&) = delete;
  TPrintFile& operator=(const TPrintFile&) = delete;

  // A target that cannot be opened drops what is printed until Close.
  // A new file is readable by its owner only: printouts may be private.
  void Open(const std::string& target);
  void Write(uint8_t byte);
  // Flushes and closes; nothing happens when nothing is open.
  void Close();
  bool IsOpen() const { return fd >= 0; }

 private:
  void Flush();

  static constexpr size_t kBufferLimit = 4096;  // a host printing fast fills no memory
  int fd = -1;
  std::string buffer;
};

}  // namespace talvine
