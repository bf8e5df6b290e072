// One command run on the host, as the shell-command filer uses it: its
// output, its input, its exit status; whichever protocol carries it.
#pragma once

#include <cstddef>

namespace talvine {

class TRemoteCommand {
 public:
  virtual ~TRemoteCommand() = default;
  // Up to `size` bytes of output (standard output and standard error in
  // arrival order); 0 at its end.
  virtual int Read(void* buffer, int size) = 0;
  // Queues `data` for the command; raises when it has ended.
  virtual void Write(const void* data, int length) = 0;
  // Waits while `limit` bytes or more wait to be sent.
  virtual void WaitForQueueBelow(size_t limit) = 0;
  // The command's input ends after what was written.
  virtual void SendEof() = 0;
  // Ends the command after what was written and waits for it: the exit
  // status, -1 when the server reported none.
  virtual int Close() = 0;
};

}  // namespace talvine
