// The SOCKS version 5 handshake (RFC 1928) with the username/password login
// (RFC 1929), over any byte stream. Every reply is read to its exact length,
// however the proxy cuts it into pieces, so that no byte of the host's
// stream is taken for part of a reply or left behind.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

class TSocks5Stream {
 public:
  virtual ~TSocks5Stream() = default;
  virtual void Send(const std::string& bytes) = 0;
  // Blocks for at least one byte; 0 when the proxy closed.
  virtual int Receive(uint8_t* buffer, int size) = 0;
};

struct TSocks5Target {
  std::string host;
  int port = 0;
  // Empty: no login is offered.
  std::string user, password;
};

// Leads the proxy at the other end of `stream` to the target (an IPv6
// literal as an IPv6 address, anything else as a name). Raises the
// SOCKS5_ERROR_* texts; a name, user or password longer than 255 bytes is
// refused before anything is sent.
void Socks5Handshake(TSocks5Stream& stream, const TSocks5Target& target);

}  // namespace talvine
