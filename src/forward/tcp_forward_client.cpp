#include "forward/tcp_forward_client.h"

#include <vector>

#include "forward/forward_connection.h"
#include "forward/forward_log.h"
#include "foundation/messages.h"
#include "foundation/threads.h"
#include "ssh/forwarded_stream.h"
#include "transport/connection_data_source.h"
#include "transport/tcp_endpoint.h"

namespace talvine {

namespace {

// Ends both data sources and waits for their threads, whatever state the
// relay left them in.
class TSourcesEnd {
 public:
  TSourcesEnd(TConnectionDataSource& a, TConnectionDataSource& b, TConnection& c, TConnection& d)
      : sources{&a, &b}, connections{&c, &d} {}
  ~TSourcesEnd() {
    for (TConnectionDataSource* source : sources) source->quiet = true;
    for (TConnection* connection : connections) connection->Shutdown();
    for (TConnectionDataSource* source : sources) source->Stop();
    for (TConnectionDataSource* source : sources) WaitForThreadEnd(*source);
  }

 private:
  TConnectionDataSource* sources[2];
  TConnection* connections[2];
};

}  // namespace

TTCPForwardClientThread::TTCPForwardClientThread(THostConfig* host, int screenIndex,
                                                 std::unique_ptr<TTCPConnection> local)
    : TTCPForwardThread(host, screenIndex), local(std::move(local)) {}

TTCPForwardClientThread::~TTCPForwardClientThread() { WaitForThreadEnd(*this); }

void TTCPForwardClientThread::Stop() {
  runningFlag = 0;
  std::lock_guard<std::mutex> guard(mutex);
  if (local) local->Shutdown();
  if (remote) remote->Shutdown();
}

int TTCPForwardClientThread::Run() {
  try {
    Forward();
  } catch (const TException& e) {
    // A forwarding login has no screen: why it failed (a refused host key,
    // a wrong password, a target the server cannot reach) is said here.
    if (runningFlag.load()) ForwardLog(*host, "%s", e.text.c_str());
  } catch (...) {
  }
  ForwardLog(*host, "Connection to %s closed", host->ForwardAddress().c_str());
  std::unique_ptr<TConnection> ending;
  std::unique_ptr<TTCPConnection> client;
  {
    std::lock_guard<std::mutex> guard(mutex);
    ending.swap(remote);
    client.swap(local);
  }
  return 0;
}

void TTCPForwardClientThread::Forward() {
  TConnection* connection;
  {
    std::unique_ptr<TConnection> created = CreateConnection(*host, screenIndex);
    std::lock_guard<std::mutex> guard(mutex);
    if (!runningFlag.load()) return;
    remote = std::move(created);
    connection = remote.get();
  }
  connection->Connect();
  const TTcpEndpoint endpoint = TcpEndpointOf(*host);
  ForwardLog(*host, "Logged in %s port %d as %s, %s", endpoint.host.c_str(), endpoint.port, host->User().c_str(),
             host->GetOption("PROTOCOL").c_str());
  auto* stream = dynamic_cast<TForwardedStream*>(connection);
  auto* tcp = dynamic_cast<TTCPConnection*>(connection);
  if (stream == nullptr || tcp == nullptr)
    RAISE_MSG(SESSION_NOT_IN_BUILD, ("Forwarded " + host->GetOption("PROTOCOL")).c_str());
  stream->OpenDirectTcpip(host->ForwardAddress(), host->ForwardTargetPort());
  ForwardLog(*host, "Forwarding connection from %s port %d to %s port %d", endpoint.host.c_str(), endpoint.port,
             host->ForwardAddress().c_str(), host->ForwardTargetPort());
  Relay(*tcp, *stream);
}

void TTCPForwardClientThread::Relay(TTCPConnection& ssh, TForwardedStream& stream) {
  TEvent event;
  TConnectionDataSource fromLocal(local.get(), &event);
  TConnectionDataSource fromRemote(&ssh, &event);
  fromLocal.Start();
  fromRemote.Start();
  TSourcesEnd end(fromLocal, fromRemote, *local, ssh);
  bool localDone = false, remoteDone = false;
  std::vector<uint8_t> data;
  while (!(localDone && remoteDone) && runningFlag.load()) {
    event.Wait(-1);
    // The client's bytes are taken only while the server keeps up; the
    // source stops reading when they pile up.
    if (!localDone && stream.SessionSendRoom(kSendQueueLimit, &event)) {
      // Its end is looked at before its data, so nothing read before the
      // end is left behind.
      const bool ended = !fromLocal.sourceRunning.load();
      data.clear();
      fromLocal.TakeData(data);
      if (!data.empty()) ssh.PutBuffer(data.data(), static_cast<int>(data.size()), false);
      if (ended) {
        stream.SendEof();
        localDone = true;
      }
    }
    if (!remoteDone) {
      const bool ended = !fromRemote.sourceRunning.load();
      data.clear();
      fromRemote.TakeData(data);
      if (!data.empty()) local->PutBuffer(data.data(), static_cast<int>(data.size()), false);
      if (ended) {
        local->ShutdownSend();
        remoteDone = true;
      }
    }
  }
  // Both ends finished: what was queued leaves before the channel closes.
  if (localDone && remoteDone) stream.CloseSession();
}

}  // namespace talvine
