/*
 * Wraps a TCP connection to a SOCKS5 proxy so that it can carry another connection's bytes.
 * Connect opens the inner connection to the proxy named in the host options and runs the handshake
 * through an adapter that maps Send and Receive onto PutBuffer and GetBuffer. After that, reads
 * and writes pass straight through to the inner connection.
 */
#include "transport/socks5_connection.h"

#include "config/host_config.h"
#include "transport/socks5_handshake.h"

namespace talvine {

namespace {

class TProxyStream : public TSocks5Stream {
 public:
  explicit TProxyStream(TTCPConnection& proxy) : proxy(proxy) {}
  void Send(const std::string& bytes) override { proxy.PutBuffer(bytes.data(), static_cast<int>(bytes.size()), false); }
  int Receive(uint8_t* buffer, int size) override { return proxy.GetBuffer(buffer, size, false); }

 private:
  TTCPConnection& proxy;
};

}  // namespace

// The inner connection gets no host options, so it only reaches the endpoint that Connect sets on
// it.
TSocks5Connection::TSocks5Connection(THostConfig* host, int screenIndex)
    : TConnection(host, screenIndex), inner_(std::make_unique<TTCPConnection>(nullptr, screenIndex)) {}

void TSocks5Connection::Connect() {
  // The proxy's own stream keeps no keep-alive: the connection it carries
  // sends its protocol's.
  inner_->SetEndpoint(TTcpEndpoint{hostConfig->SocksAddress(), hostConfig->SocksPort(), 0});
  inner_->Connect();
  TProxyStream stream(*inner_);
  Socks5Handshake(stream, TSocks5Target{hostConfig->Address(), hostConfig->Port(), hostConfig->SocksUser(),
                                        hostConfig->SocksPassword()});
  state = kConnected;
}

int TSocks5Connection::GetBuffer(void* buffer, int size, bool /*raw*/) {
  const int n = inner_->GetBuffer(buffer, size, false);
  // Copies the inner state so that the proxy closing shows here. TTCPConnection::GetBuffer takes
  // its own state from this one when it reads through a proxy.
  state = inner_->State();
  return n;
}

void LeadThroughProxy(TConnection& connection, THostConfig& host, int screenIndex) {
  if (!host.SocksAddress().empty()) connection.SetProxy(std::make_unique<TSocks5Connection>(&host, screenIndex));
}

}  // namespace talvine
