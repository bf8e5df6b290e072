// A connection through a SOCKS5 proxy: Connect opens TCP to the proxy of
// SOCKS_ADDRESS and leads it to the host of the host options; afterwards it
// is a plain byte pipe under a Telnet, raw TCP or SSH connection.
#pragma once

#include <memory>

#include "transport/connection.h"
#include "transport/tcp_connection.h"

namespace talvine {

class TSocks5Connection : public TConnection {
 public:
  TSocks5Connection(THostConfig* host, int screenIndex);

  bool WaitForData(int64_t microseconds) override { return inner_->WaitForData(microseconds); }
  void SendKeepAlive() override { inner_->SendKeepAlive(); }
  int GetBuffer(void* buffer, int size, bool raw) override;
  void PutBuffer(const void* data, int length, bool /*raw*/) override { inner_->PutBuffer(data, length, false); }
  void Connect() override;
  void Close() override { inner_->Close(); }
  int GetSocket() override { return inner_->GetSocket(); }
  void Shutdown() override { inner_->Shutdown(); }

 private:
  // The TCP connection to the proxy; made at once so that a shutdown can
  // reach it from any thread.
  std::unique_ptr<TTCPConnection> inner_;
};

// Leads `connection` through the SOCKS5 proxy of the host options when they
// name one (SOCKS_ADDRESS); the proxy is led to the host when the
// connection connects. Every connection to a host goes this way.
void LeadThroughProxy(TConnection& connection, THostConfig& host, int screenIndex);

}  // namespace talvine
