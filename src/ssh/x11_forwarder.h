// Relays one X11 channel that the server opened to the local X server
// (X11_ADDRESS) on its own thread: unchanged in both directions once the
// client's connection setup has shown the connection's fake cookie.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "ssh/channel.h"
#include "ssh/x11_auth.h"
#include "transport/tcp_connection.h"

namespace talvine {


class TX11Forwarder : public TSimpleThread, public TChannelDataHandler {
 public:
  TX11Forwarder(TChannelOwner* owner, int localNumber, std::string host, int port,
                std::shared_ptr<const TX11Authorization> authorization);
  ~TX11Forwarder() override;

  int Run() override;
  void OnChannelData(const uint8_t* data, size_t length) override;
  void OnChannelClose() override;
  // Ends the relay and waits until its thread has left.
  void Stop();
  int LocalNumber() const { return localNumber; }

 private:
  void Relay(TTCPConnection& x);

  TChannelOwner* owner;
  int localNumber;
  std::string host;
  int port;
  std::mutex xMutex;  // guards `x` between the thread and Stop
  std::unique_ptr<TTCPConnection> x;
  TCriticalSection lock;
  bool lockHeld = false;
  TEvent event;
  // Filled by the reading thread, which must never wait for this relay.
  std::mutex channelMutex;
  std::vector<uint8_t> fromChannel;
  std::atomic<bool> closed{false};
  TX11SetupFilter setupFilter;  // used by the relay thread only
};

}  // namespace talvine
