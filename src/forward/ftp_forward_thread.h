// An FTP forwarding section's listener: every accepted control connection
// gets a relay thread of its own.
#pragma once

#include "forward/tcp_forward_thread.h"

namespace talvine {

class TFTPForwardServerThread : public TTCPForwardServerThread {
 public:
  using TTCPForwardServerThread::TTCPForwardServerThread;
  ~TFTPForwardServerThread() override { StopAndWait(); }

 protected:
  std::unique_ptr<TTCPForwardThread> NewClient(std::unique_ptr<TTCPConnection> local, const TNetAddress& peer) override;
  const char* KindName() const override { return "FTP"; }
};

}  // namespace talvine
