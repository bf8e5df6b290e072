/*
 * A thread reads the TCP connection in 32 KiB chunks, appends each chunk to a mutex-guarded buffer
 * and fires the event; the owner drains that buffer with TakeData.
 */
#include "ssh/connection_data_source.h"

#include "foundation/exception.h"

namespace talvine {

int TConnectionDataSource::Run() {
  std::vector<uint8_t> chunk(kReadSize);
  try {
    for (;;) {
      const int n = connection->GetBuffer(chunk.data(), kReadSize, false);
      if (n <= 0 || connection->State() != kConnected) break;
      {
        std::lock_guard<std::mutex> guard(mutex);
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
      }
      event->Fire();
    }
  } catch (const TException&) {
    // A failed read ends the source like the end of the stream.
  }
  // Cleared before the last event fires, so an owner woken by it sees that the source has ended.
  sourceRunning = false;
  if (!quiet.load()) event->Fire();
  return 0;
}

void TConnectionDataSource::TakeData(std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> guard(mutex);
  out.insert(out.end(), buffer.begin(), buffer.end());
  buffer.clear();
}

}  // namespace talvine
