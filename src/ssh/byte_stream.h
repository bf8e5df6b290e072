// What the packet layer needs of the network: the connection's raw socket
// read and write, beneath any protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

class SshByteStream {
 public:
  virtual ~SshByteStream() = default;
  // Blocks until at least one byte is read; returns the count, 0 when the
  // peer closed, or a negative value with errno set when reading failed.
  virtual int RawRead(uint8_t* buffer, int size) = 0;
  // Writes every byte or raises.
  virtual void RawWrite(const uint8_t* data, size_t length) = 0;
};

}  // namespace talvine
