#include "forward/forward_thread_array.h"

#include "config/global_config.h"
#include "forward/forward_log.h"
#include "forward/ftp_forward_thread.h"

namespace talvine {

CForwardThreadArray::~CForwardThreadArray() {
  StopAll();
  threads.clear();
}

void CForwardThreadArray::StartAll(int screen) {
  TGlobalConfig& config = GlobalConfig();
  for (int i = 0; i < config.host_count; ++i) {
    THostConfig& record = config.hosts[static_cast<size_t>(i)];
    std::unique_ptr<TTCPForwardThread> server;
    if (record.IsPortForwarding()) {
      // A section that starts no server says why, so a port that nothing
      // answers on is explained in the log.
      if (record.ForwardPort() == 0) {
        ForwardLog(record, "No server started: the section has no FORWARD_PORT");
        continue;
      }
      if (record.ForwardAddress().empty() || record.ForwardTargetPort() == 0) {
        ForwardLog(record, "No server started on port %d: the section has no FORWARD_ADDRESS to forward to",
                   record.ForwardPort());
        continue;
      }
      server = std::make_unique<TTCPForwardServerThread>(&record, screen);
    } else if (record.IsFtpForwarding() && record.ForwardPort() != 0) {
      // An FTP relay needs only its local port: the server is the section's address.
      server = std::make_unique<TFTPForwardServerThread>(&record, screen);
    } else {
      continue;
    }
    server->Start();
    threads.push_back(std::move(server));
  }
}

void CForwardThreadArray::StopAll() {
  if (stopped) return;
  stopped = true;
  for (auto& thread : threads) thread->Stop();
}

}  // namespace talvine
