#include "forward/ftp_data_forward.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "forward/forward_connection.h"
#include "forward/forward_log.h"
#include "foundation/exception.h"
#include "foundation/messages.h"
#include "foundation/threads.h"

namespace talvine {

void WaitForEitherSocket(const int sockets[2], bool ready[2], const char* failure) {
  pollfd fds[2] = {{sockets[0], POLLIN, 0}, {sockets[1], POLLIN, 0}};
  int result;
  do {
    result = poll(fds, 2, -1);
  } while (result < 0 && errno == EINTR);
  if (result < 0) RaiseError("%s", failure);
  // An error or hang-up is seen by the read that follows.
  for (int i = 0; i < 2; ++i) ready[i] = fds[i].revents != 0;
}

void ShutdownSendOf(TConnection& connection) {
  // The socket the bytes leave by, also under a SOCKS5 proxy (which is no
  // TCP connection class of its own).
  const int socket = connection.GetSocket();
  if (socket != kNoSocket) shutdown(socket, SHUT_WR);
}

TFTPDataForwardThread::TFTPDataForwardThread(const THostConfig& section, int screenIndex, const TNetAddress& client)
    : settings(section), screenIndex(screenIndex), client(client) {}

TFTPDataForwardThread::~TFTPDataForwardThread() { WaitForThreadEnd(*this); }

int TFTPDataForwardThread::Open(const std::string& server, int port) {
  // Only the port of the reply is used: the stream goes where the control
  // connection went, so a server cannot send the relay elsewhere.
  settings.SetOption("ADDRESS", "raw:" + BracketedHost(server) + ":" + std::to_string(port));
  {
    std::unique_ptr<TConnection> created = CreateConnection(settings, screenIndex);
    std::lock_guard<std::mutex> guard(mutex);
    remote = std::move(created);
    listener = std::make_unique<TServerTCPConnection>(&settings, screenIndex);
    // A Stop before this found nothing to end; the connect must not wait.
    if (!runningFlag.load()) remote->Shutdown();
  }
  remote->Connect();
  for (int local = kFirstDataPort; local <= 65535; ++local) {
    try {
      listener->Bind(LoopbackAddress(client.Family(), local));
      return local;
    } catch (const TException&) {
      // Taken: the next one.
    }
  }
  RAISE_MSG(FTP_FORWARD_NO_DATA_PORT, kFirstDataPort);
  return 0;
}

void TFTPDataForwardThread::Stop() {
  runningFlag = 0;
  std::lock_guard<std::mutex> guard(mutex);
  if (listener) listener->CloseSocket();
  if (local) local->Shutdown();
  if (remote) remote->Shutdown();
}

int TFTPDataForwardThread::Run() {
  try {
    AcceptClient();
    Relay();
    ForwardLog(settings, "Data connection closed: %llu bytes to the client, %llu to the server",
               static_cast<unsigned long long>(toClient), static_cast<unsigned long long>(toServer));
  } catch (const TException& e) {
    if (runningFlag.load()) ForwardLog(settings, "Data connection: %s", e.text.c_str());
  } catch (...) {
  }
  std::lock_guard<std::mutex> guard(mutex);
  listener.reset();
  local.reset();
  remote.reset();
  return 0;
}

void TFTPDataForwardThread::AcceptClient() {
  for (;;) {
    std::unique_ptr<TTCPConnection> accepted = listener->Accept();
    if (SameHost(listener->peerAddress, client)) {
      std::lock_guard<std::mutex> guard(mutex);
      // A Stop meanwhile found no stream to end.
      if (!runningFlag.load()) accepted->Shutdown();
      local = std::move(accepted);
      listener->CloseSocket();
      return;
    }
    // The stream belongs to the control connection's client alone.
    ForwardLog(settings, "Refused data connection from %s", NetAddressText(listener->peerAddress).c_str());
  }
}

void TFTPDataForwardThread::Relay() {
  TConnection* ends[2] = {local.get(), remote.get()};
  uint64_t* counts[2] = {&toServer, &toClient};
  bool done[2] = {false, false};
  std::vector<char> buffer(kChunk);
  while (!(done[0] && done[1]) && runningFlag.load()) {
    const int sockets[2] = {done[0] ? kNoSocket : ends[0]->GetSocket(), done[1] ? kNoSocket : ends[1]->GetSocket()};
    bool ready[2];
    WaitForEitherSocket(sockets, ready, "TFTPDataForwardThread::Run. Error on select().");
    for (int i = 0; i < 2; ++i) {
      if (done[i] || !ready[i]) continue;
      TConnection& to = *ends[1 - i];
      // Written whole before more is read: the slower side sets the pace.
      const int n = ends[i]->GetBuffer(buffer.data(), kChunk, false);
      if (n <= 0) {
        done[i] = true;
        ShutdownSendOf(to);
        continue;
      }
      to.PutBuffer(buffer.data(), n, false);
      *counts[i] += static_cast<uint64_t>(n);
    }
  }
}

}  // namespace talvine
