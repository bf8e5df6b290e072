#include "ssh/x11_forwarder.h"

#include <cerrno>

#include <openssl/crypto.h>

#include "foundation/exception.h"
#include "transport/connection_data_source.h"

namespace talvine {

TX11Forwarder::TX11Forwarder(TChannelOwner* owner, int localNumber, std::string host, int port,
                             std::shared_ptr<const TX11Authorization> authorization)
    : owner(owner),
      localNumber(localNumber),
      host(std::move(host)),
      port(port),
      setupFilter(std::move(authorization)) {}

TX11Forwarder::~TX11Forwarder() { Stop(); }

void TX11Forwarder::Stop() {
  closed = true;
  {
    std::lock_guard<std::mutex> guard(xMutex);
    if (x) x->Shutdown();
  }
  try {
    event.Fire();
  } catch (const TException&) {
    // The thread also ends when its X connection does.
  }
  WaitForThreadEnd(*this);
}

int TX11Forwarder::Run() {
  try {
    auto connection = std::make_unique<TTCPConnection>(nullptr, -1);
    connection->SetEndpoint(TTcpEndpoint{host, port, 0});
    TTCPConnection* target = connection.get();
    {
      std::lock_guard<std::mutex> guard(xMutex);
      x = std::move(connection);
      if (closed.load()) target->Shutdown();
    }
    target->Connect();
    Relay(*target);
  } catch (const TException&) {
    // The X side failed; the session goes on without this client.
  }
  owner->EndChannel(localNumber);
  return 0;
}

void TX11Forwarder::Relay(TTCPConnection& target) {
  TConnectionDataSource source(&target, &event);
  source.Start();
  try {
    for (;;) {
      event.Wait(-1);
      TLockGuard guard(lock);
      lockHeld = true;
      std::vector<uint8_t> toServer;
      source.TakeData(toServer);
      if (!toServer.empty())
        owner->PutChannelBuffer(toServer.data(), static_cast<int>(toServer.size()), localNumber);
      std::vector<uint8_t> toX;
      {
        std::lock_guard<std::mutex> buffered(channelMutex);
        toX.swap(fromChannel);
      }
      // X11 authorisation hook: the client's setup must carry the fake cookie
      // and reaches the X server with the real one; a refused channel is
      // closed with nothing written to the X server.
      const size_t taken = toX.size();
      const TX11SetupFilter::TVerdict verdict = setupFilter.Filter(toX);
      if (!toX.empty()) target.PutBuffer(toX.data(), static_cast<int>(toX.size()), false);
      if (verdict == TX11SetupFilter::kRewritten) OPENSSL_cleanse(toX.data(), toX.size());
      // Only now may the server send more in their place.
      if (taken > 0) owner->ChannelConsumed(localNumber, taken);
      lockHeld = false;
      // The server's close ends the relay once what it sent before is
      // written (more may have come while this was): the close is seen
      // first, so that nothing it follows can still be on its way.
      const bool ended = closed.load();
      bool more;
      {
        std::lock_guard<std::mutex> buffered(channelMutex);
        more = !fromChannel.empty();
      }
      if (verdict == TX11SetupFilter::kRefused || !source.sourceRunning.load() || (ended && !more)) break;
    }
  } catch (const TException&) {
    // Ends the relay like the end of either side.
  }
  source.quiet = true;
  source.Stop();
  target.Shutdown();
  WaitForThreadEnd(source);
}

void TX11Forwarder::OnChannelData(const uint8_t* data, size_t length) {
  {
    std::lock_guard<std::mutex> guard(channelMutex);
    fromChannel.insert(fromChannel.end(), data, data + length);
  }
  event.Fire();
}

void TX11Forwarder::OnChannelClose() {
  // What arrived before the end is still written to the X server.
  closed = true;
  event.Fire();
}

}  // namespace talvine
