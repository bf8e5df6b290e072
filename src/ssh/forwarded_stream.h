// What the forwarding relay needs of a connection that carries one
// forwarded TCP stream, whichever protocol version carries it.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/threads.h"

namespace talvine {

class TForwardedStream {
 public:
  virtual ~TForwardedStream() = default;
  // Asks the server to connect to host:port; the connection then carries
  // that stream's bytes through GetBuffer and PutBuffer.
  virtual void OpenDirectTcpip(const std::string& host, int port) = 0;
  // True when less than `limit` bytes wait for the server, or the stream
  // has ended; otherwise `event` fires once they do.
  virtual bool SessionSendRoom(size_t limit, TEvent* event) = 0;
  // The local end sends no more: the server learns it after what was queued.
  virtual void SendEof() = 0;
  // Both ends have finished: lets the stream go.
  virtual void CloseSession() = 0;
};

}  // namespace talvine
