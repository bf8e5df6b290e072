// Every forwarding server of the configuration, started once at start-up
// and stopped at exit.
#pragma once

#include <memory>
#include <vector>

#include "forward/tcp_forward_thread.h"

namespace talvine {

class CForwardThreadArray {
 public:
  CForwardThreadArray() = default;
  CForwardThreadArray(const CForwardThreadArray&) = delete;
  CForwardThreadArray& operator=(const CForwardThreadArray&) = delete;
  // Stops every thread and waits for it and its clients.
  virtual ~CForwardThreadArray();

  // A server for every port forwarding section with a local port and a
  // target (one without says why in the forwarding log), and an FTP relay for every FTP forwarding section with a
  // local port, in the order of the configuration.
  void StartAll(int screen);
  // Stop of every thread, in order (program exit: nothing is waited for).
  void StopAll();
  size_t Count() const { return threads.size(); }

 private:
  std::vector<std::unique_ptr<TTCPForwardThread>> threads;
  bool stopped = false;
};

}  // namespace talvine
