#include "forward/forward_thread_array.h"

#include "config/global_config.h"
#include "forward/tcp_forward_client.h"

namespace talvine {

CForwardThreadArray::~CForwardThreadArray() {
  StopAll();
  threads.clear();
}

void CForwardThreadArray::StartAll(int screen) {
  TGlobalConfig& config = GlobalConfig();
  for (int i = 0; i < config.host_count; ++i) {
    THostConfig& record = config.hosts[static_cast<size_t>(i)];
    // FTP forwarding sections have no switch that turns them on.
    if (!record.IsPortForwarding() || record.ForwardPort() == 0 || record.ForwardTargetPort() == 0) continue;
    auto server = std::make_unique<TTCPForwardServerThread>(&record, screen);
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
