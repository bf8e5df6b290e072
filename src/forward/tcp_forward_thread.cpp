/*
 * Runs a forwarding section's listener and keeps its client threads. Serve listens and, for each
 * accepted connection, frees finished clients, builds a thread through NewClient and starts it
 * under the mutex. Stop and StopAndWait close the listening socket so the blocked Accept fails,
 * and a cleared runningFlag makes Run treat that failure as the way out.
 */
#include "forward/tcp_forward_thread.h"

#include "forward/forward_log.h"
#include "forward/tcp_forward_client.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/threads.h"
#include "transport/socket_error_text.h"

namespace talvine {

namespace {

// "*" for every IPv4 interface, as it always read; the addresses otherwise.
std::string InterfacesText(const std::vector<TNetAddress>& addresses) {
  std::string text;
  for (const TNetAddress& address : addresses) {
    const std::string one = NetAddressText(address);
    // Blanks come only between entries, so an empty list yields an empty text.
    text += (text.empty() ? "" : " ") + (one == "0.0.0.0" ? std::string("*") : one);
  }
  return text;
}

}  // namespace

void TTCPForwardThread::Stop() {
  ForwardLog(*host, "Session closed");
  runningFlag = 0;
}

TTCPForwardServerThread::~TTCPForwardServerThread() { StopAndWait(); }

void TTCPForwardServerThread::StopAndWait() {
  runningFlag = 0;
  // The list is swapped out under the lock, so clients are stopped and joined without holding it.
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
  // A name listens on each of its addresses, both families.
  std::vector<TNetAddress> addresses;
  const int resolved = ResolveListenAddresses(host->ForwardInterface(), port, &addresses);
  if (resolved != 0) RAISE_MSG(TCP_DNS, host->ForwardInterface().c_str(), SocketErrorText(resolved));
  ForwardLog(*host, "Starting %s forwarding server on port %d. Interface(s): %s", KindName(), port,
             InterfacesText(addresses).c_str());
  TServerTCPConnection* server;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // m_Server is set under the lock so that a Stop arriving now can close it. Listen and Accept
    // use the raw pointer without the lock, so Stop can close the socket while Accept blocks.
    m_Server = std::make_unique<TServerTCPConnection>(nullptr, screenIndex);
    server = m_Server.get();
  }
  server->Listen(addresses);
  for (;;) {
    if (!runningFlag.load()) return;
    std::unique_ptr<TTCPConnection> local = server->Accept();
    ForwardLog(*host, "Accepted connection on %s port %d", NetAddressText(server->peerAddress).c_str(), port);
    // Finished clients are freed at each accept, so the list keeps only streams that may still be
    // running.
    ReapClients();
    std::unique_ptr<TTCPForwardThread> client = NewClient(std::move(local), server->peerAddress);
    std::lock_guard<std::mutex> guard(mutex);
    // This is checked again under the lock. StopAndWait empties the list under the same lock, so a
    // client is never started after the list has been taken, where it would not be stopped or
    // joined.
    if (!runningFlag.load()) return;
    client->Start();
    clients.push_back(std::move(client));
  }
}

std::unique_ptr<TTCPForwardThread> TTCPForwardServerThread::NewClient(std::unique_ptr<TTCPConnection> local,
                                                                     const TNetAddress&) {
  return std::make_unique<TTCPForwardClientThread>(host, screenIndex, std::move(local));
}

void TTCPForwardServerThread::ReapClients() {
  // Finished threads leave the list under the lock and are destroyed when `done` goes out of
  // scope, after the lock is released, since a client's destructor may wait for its thread.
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
