/*
 * Runs a reader thread that appends each chunk from the connection to a shared buffer under the
 * mutex and fires the event. It then waits until TakeData drains the buffer below kMaxBuffered or
 * Stop is called. The end of the stream, a failed read or Stop ends the loop and clears
 * sourceRunning.
 */
#include "transport/connection_data_source.h"

#include "foundation/exception.h"

namespace talvine {

int TConnectionDataSource::Run() {
  std::vector<uint8_t> chunk(kReadSize);
  try {
    for (;;) {
      const int n = connection->GetBuffer(chunk.data(), kReadSize, false);
      // Reading also stops once the connection's state is no longer kConnected.
      if (n <= 0 || connection->State() != kConnected) break;
      {
        std::lock_guard<std::mutex> guard(mutex);
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
      }
      event->Fire();
      std::unique_lock<std::mutex> lock(mutex);
      room.wait(lock, [&] { return buffer.size() < kMaxBuffered || stopped; });
      if (stopped) break;
    }
  } catch (const TException&) {
    // A failed read ends the source like the end of the stream.
  }
  sourceRunning = false;
  // The final event lets the owner see that sourceRunning was cleared, unless quiet is set.
  if (!quiet.load()) event->Fire();
  return 0;
}

void TConnectionDataSource::TakeData(std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(mutex);
  out.insert(out.end(), buffer.begin(), buffer.end());
  buffer.clear();
  room.notify_all();
}

void TConnectionDataSource::Stop() {
  std::lock_guard<std::mutex> guard(mutex);
  stopped = true;
  room.notify_all();
}

}  // namespace talvine
