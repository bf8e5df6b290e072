// Shared fixtures of the SSH tests: hex helpers, the catalogue, error texts
// and an in-memory byte stream standing in for the socket.
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "ssh/byte_stream.h"

namespace talvine::test {

std::vector<uint8_t> FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// The text `action` raised, or "" when it raised nothing.
std::string RaisedText(const std::function<void()>& action);
// A text as RaiseError delivers it (wrapped to the message width).
std::string AsRaised(const std::string& text);

// Bytes queued in `toRead` are handed out at most `chunk` at a time; when
// they run out the peer has closed (or, with `failWith`, reading fails).
class MemoryStream : public SshByteStream {
 public:
  int RawRead(uint8_t* buffer, int size) override;
  void RawWrite(const uint8_t* data, size_t length) override;

  std::string toRead;
  std::string written;
  size_t chunk = 1000;
  int failWith = 0;
  bool failWrites = false;
};

}  // namespace talvine::test
