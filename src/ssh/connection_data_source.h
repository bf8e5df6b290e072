// Reads a TCP connection on its own thread and hands the bytes over
// through a buffer and an event, so that its owner can wait for this and
// for other work at once.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/threads.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TConnectionDataSource : public TSimpleThread {
 public:
  static constexpr int kReadSize = 32768;

  TConnectionDataSource(TTCPConnection* connection, TEvent* event) : connection(connection), event(event) {}

  int Run() override;
  // Moves what was read so far to the end of `out`.
  void TakeData(std::vector<uint8_t>& out);

  // Cleared when the connection ended or failed.
  std::atomic<bool> sourceRunning{true};
  // Set: the end is not announced through the event.
  std::atomic<bool> quiet{false};

 private:
  TTCPConnection* connection;
  TEvent* event;
  std::mutex mutex;
  std::vector<uint8_t> buffer;
};

}  // namespace talvine
