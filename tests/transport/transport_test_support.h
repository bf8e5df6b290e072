// Shared helpers of the transport tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "transport/tcp_connection.h"

namespace talvine::test {

// The text a TException carries for `formatted` (raising wraps it).
inline std::string RaisedText(const std::string& formatted) {
  return WrapText(formatted, MessageWidth());
}

// The bytes of `values`, for protocol messages written as numbers.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A raw TCP connection to 127.0.0.1:`port`, not yet connected.
inline TTcpEndpoint Loopback(int port, int keepAliveSeconds = 0) {
  return TTcpEndpoint{"127.0.0.1", port, keepAliveSeconds};
}

}  // namespace talvine::test
