// Reads a TCP connection on its own thread and hands the bytes over
// through a buffer and an event, so that its owner can wait for this and
// for other work at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/threads.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TConnectionDataSource : public TSimpleThread {
 public:
  static constexpr int kReadSize = 32768;
  // Reading pauses while this much waits to be taken.
  static constexpr size_t kMaxBuffered = 1024 * 1024;

  TConnectionDataSource(TTCPConnection* connection, TEvent* event) : connection(connection), event(event) {}

  int Run() override;
  // Moves what was read so far to the end of `out`.
  void TakeData(std::vector<uint8_t>& out);
  // Ends a read paused for room; the connection's own end ends a read.
  void Stop();

  // Cleared when the connection ended or failed.
  std::atomic<bool> sourceRunning{true};
  // Set: the end is not announced through the event.
  std::atomic<bool> quiet{false};

 private:
  TTCPConnection* connection;
  TEvent* event;
  std::mutex mutex;
  std::condition_variable room;
  bool stopped = false;
  std::vector<uint8_t> buffer;
};

}  // namespace talvine
