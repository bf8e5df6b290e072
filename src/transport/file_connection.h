// Plays a file into a session as if a host had sent it, about 500 bytes a
// second (one byte, then 2 ms), so that a captured stream such as a full
// session log can be watched through the emulator. Nothing can be sent:
// a key that produces output ends the playback with the read-only error.
#pragma once

#include <atomic>
#include <string>

#include "foundation/threads.h"
#include "transport/connection.h"

namespace talvine {

class TFileConnection : public TConnection {
 public:
  static constexpr int kByteIntervalMs = 2;

  // Opens the file named by the host's address; connected when it opened.
  TFileConnection(THostConfig* host, int screenIndex);
  ~TFileConnection() override;

  // More is always there until the file ends.
  bool WaitForData(int64_t /*microseconds*/) override { return true; }
  // One byte per call; 0 and the end state at the end of the file. Raises
  // the read-only error once something tried to send.
  int GetBuffer(void* buffer, int size, bool raw) override;
  // Raises the read-only error (also for the next read, on the session's
  // thread, which shows it).
  void PutBuffer(const void* data, int length, bool raw) override;
  // Raises FILE_ERROR_OPEN when the file could not be opened.
  void Connect() override;
  void Shutdown() override;

 private:
  std::string path_;
  int fd_ = -1;
  int open_errno_ = 0;
  std::atomic<bool> written_{false};
  TGateEvent stop_{false};
};

}  // namespace talvine
