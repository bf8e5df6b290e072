// A forwarding section's listener and the threads that relay its clients.
// The server listens from start-up until Stop; each accepted client gets a
// thread of its own with a login of its own to the section's host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "config/host_config.h"
#include "foundation/threads.h"
#include "platform/net_address.h"
#include "transport/server_tcp_connection.h"

namespace talvine {

class TTCPForwardThread : public TSimpleThread {
 public:
  // `host` is the section's record of the global configuration; it must
  // outlive the thread and is only read.
  TTCPForwardThread(THostConfig* host, int screenIndex) : host(host), screenIndex(screenIndex) {}

  // Logs "Session closed" and ends the thread's work.
  virtual void Stop();

  THostConfig* const host;
  const int screenIndex;
  std::atomic<int> runningFlag{1};
};

class TTCPForwardServerThread : public TTCPForwardThread {
 public:
  using TTCPForwardThread::TTCPForwardThread;
  // Stops and waits for the clients still running.
  ~TTCPForwardServerThread() override;

  int Run() override;
  // Also ends the streams of every client.
  void Stop() override;

 protected:
  // The thread that serves one accepted client from `peer`.
  virtual std::unique_ptr<TTCPForwardThread> NewClient(std::unique_ptr<TTCPConnection> local,
                                                       const TNetAddress& peer);
  // Names the server in its start line.
  virtual const char* KindName() const { return "TCP"; }
  // The destructor's work; a derived server calls it first, while the
  // overrides above still exist.
  void StopAndWait();

 private:
  void Serve();
  // Frees the threads of clients that have finished.
  void ReapClients();

  std::mutex mutex;  // m_Server and the client list
  std::unique_ptr<TServerTCPConnection> m_Server;
  std::vector<std::unique_ptr<TTCPForwardThread>> clients;
};

}  // namespace talvine
