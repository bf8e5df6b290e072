#include "forward/tcp_forward_thread.h"

#include <arpa/inet.h>

#include "forward/forward_log.h"
#include "forward/tcp_forward_client.h"
#include "foundation/exception.h"
#include "foundation/threads.h"

namespace talvine {

void TTCPForwardThread::Stop() {
  ForwardLog(*host, "Session closed");
  runningFlag = 0;
}

TTCPForwardServerThread::~TTCPForwardServerThread() { StopAndWait(); }

void TTCPForwardServerThread::StopAndWait() {
  runningFlag = 0;
  std::vector<std::unique_ptr<TTCPForwardThread>> left;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (m_Server) m_Server->CloseSocket();
    left.swap(clients);
  }
  for (auto& client : left) client->Stop();
  for (auto& client : left) WaitForThreadEnd(*client);
  WaitForThreadEnd(*this);
}

void TTCPForwardServerThread::Stop() {
  TTCPForwardThread::Stop();
  std::lock_guard<std::mutex> guard(mutex);
  // The pending Accept fails and the thread leaves.
  if (m_Server) m_Server->CloseSocket();
}

int TTCPForwardServerThread::Run() {
  try {
    Serve();
  } catch (const TException& e) {
    // After Stop the failing Accept is the way out, not news.
    if (runningFlag.load()) AppendForwardLogText("Exception.\r\n" + e.text);
  } catch (...) {
    if (runningFlag.load()) AppendForwardLogText("Unknown exception.");
  }
  return 0;
}

void TTCPForwardServerThread::Serve() {
  const int port = host->ForwardPort();
  in_addr address{};
  // The configuration accepted only dotted IPv4 addresses.
  inet_pton(AF_INET, host->ForwardInterface().c_str(), &address);
  ForwardLog(*host, "Starting %s forwarding server on port %d. Interface(s): %s", KindName(), port,
             address.s_addr == 0 ? "*" : host->ForwardInterface().c_str());
  TServerTCPConnection* server;
  {
    std::lock_guard<std::mutex> guard(mutex);
    m_Server = std::make_unique<TServerTCPConnection>(nullptr, screenIndex);
    server = m_Server.get();
  }
  server->Bind(port, address.s_addr);
  for (;;) {
    if (!runningFlag.load()) return;
    std::unique_ptr<TTCPConnection> local = server->Accept();
    char peer[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &server->peerAddress.sin_addr, peer, sizeof peer);
    ForwardLog(*host, "Accepted connection on %s port %d", peer, port);
    ReapClients();
    std::unique_ptr<TTCPForwardThread> client = NewClient(std::move(local), server->peerAddress);
    std::lock_guard<std::mutex> guard(mutex);
    if (!runningFlag.load()) return;
    client->Start();
    clients.push_back(std::move(client));
  }
}

std::unique_ptr<TTCPForwardThread> TTCPForwardServerThread::NewClient(std::unique_ptr<TTCPConnection> local,
                                                                     const sockaddr_in&) {
  return std::make_unique<TTCPForwardClientThread>(host, screenIndex, std::move(local));
}

void TTCPForwardServerThread::ReapClients() {
  std::vector<std::unique_ptr<TTCPForwardThread>> done;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = clients.begin(); it != clients.end();) {
      if ((*it)->HasEnded()) {
        done.push_back(std::move(*it));
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace talvine
