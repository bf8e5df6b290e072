/*
 * Relays one FTP control connection between a local client and the section's server, logging every
 * line. Client commands pass through ServerCommand; each passive reply ends any earlier data
 * stream, starts a TFTPDataForwardThread and is rewritten to the relay's port. A 5xx answer to
 * EPSV makes the relay send PASV itself and answer with a 229 reply. Stop may come from any
 * thread, so the connections are swapped under the mutex and runningFlag is checked after each
 * lock.
 */
#include "forward/ftp_forward_client.h"

#include <vector>

#include "forward/forward_connection.h"
#include "forward/forward_log.h"
#include "foundation/exception.h"
#include "foundation/threads.h"

namespace talvine {

TFTPForwardClientThread::TFTPForwardClientThread(THostConfig* host, int screenIndex,
                                                 std::unique_ptr<TTCPConnection> local, const TNetAddress& client)
    : TTCPForwardThread(host, screenIndex), control(*host), client(client), local(std::move(local)) {
  // The relay speaks to the server itself, whatever the section's protocol.
  control.SetOption("PROTOCOL", "raw");
}

TFTPForwardClientThread::~TFTPForwardClientThread() { WaitForThreadEnd(*this); }

void TFTPForwardClientThread::Stop() {
  runningFlag = 0;
  std::lock_guard<std::mutex> guard(mutex);
  // Shutting the connections down wakes the poll and reads in Forward; the lock keeps the pointers
  // from being reset meanwhile.
  if (local) local->Shutdown();
  if (server) server->Shutdown();
  if (data) data->Stop();
}

int TFTPForwardClientThread::Run() {
  try {
    Forward();
  } catch (const TException& e) {
    if (runningFlag.load()) ForwardLog(*host, "%s", e.text.c_str());
  } catch (...) {
  }
  EndDataStream();
  ForwardLog(*host, "Connection to %s port %d closed", control.Address().c_str(), control.Port());
  std::unique_ptr<TConnection> ending;
  std::unique_ptr<TTCPConnection> ended;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Swapped out under the lock and destroyed outside it, so a concurrent Stop sees null
    // pointers, not freed ones.
    ending.swap(server);
    ended.swap(local);
  }
  return 0;
}

void TFTPForwardClientThread::Forward() {
  {
    std::unique_ptr<TConnection> created = CreateConnection(control, screenIndex);
    std::lock_guard<std::mutex> guard(mutex);
    // A Stop before this point found no server to shut down, so the thread gives up instead of
    // connecting.
    if (!runningFlag.load()) return;
    server = std::move(created);
  }
  server->Connect();
  serverHost = control.Address();
  // Without a SOCKS proxy the socket's peer gives the server's actual address for data streams;
  // through a proxy the configured address is kept.
  if (control.SocksAddress().empty()) serverHost = NetAddressText(PeerAddressOf(server->GetSocket()));
  ForwardLog(*host, "Connected to FTP server %s port %d", control.Address().c_str(), control.Port());
  std::vector<char> buffer(TFTPDataForwardThread::kChunk);
  while (runningFlag.load()) {
    const int sockets[2] = {local->GetSocket(), server->GetSocket()};
    bool ready[2];
    WaitForEitherSocket(sockets, ready, "TFTPForwardClientThread::Run. Error on select().");
    if (ready[0]) {
      const int n = local->GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      // The client's end is the dialogue's end.
      if (n <= 0) return;
      FromClient(buffer.data(), n);
    }
    if (ready[1]) {
      const int n = server->GetBuffer(buffer.data(), static_cast<int>(buffer.size()), false);
      if (n <= 0) {
        // A last reply without its line end still reaches the client.
        const std::string rest = serverLines.TakeRest();
        if (!rest.empty()) local->PutBuffer(rest.data(), static_cast<int>(rest.size()), false);
        return;
      }
      FromServer(buffer.data(), n);
    }
  }
}

void TFTPForwardClientThread::FromClient(const char* bytes, int length) {
  for (const TFtpLineAssembler::TPiece& piece : clientLines.Add(bytes, static_cast<size_t>(length))) {
    if (piece.wholeLine) ForwardLog(*host, "> %s", LoggedLine(piece.text).c_str());
    const std::string command = piece.wholeLine ? ServerCommand(piece.text) : piece.text;
    // Only a whole EPSV line arms the PASV fallback; any later whole command disarms it.
    if (piece.wholeLine) epsvAsked = command == "EPSV\r\n";
    server->PutBuffer(command.data(), static_cast<int>(command.size()), false);
  }
}

bool TFTPForwardClientThread::AskPasvInstead(const std::string& reply) {
  // Lines of a multi-line reply before its last leave the state alone; the final line clears
  // epsvAsked whether or not it refuses.
  if (!epsvAsked || !IsFinalReply(reply)) return false;
  epsvAsked = false;
  if (reply[0] != '5') return false;
  // A server that knows no EPSV still has PASV; the client, which may be
  // on IPv6, gets the answer as a 229 reply all the same.
  ForwardLog(*host, "> PASV (in place of EPSV)");
  server->PutBuffer("PASV\r\n", 6, false);
  pasvForEpsv = true;
  return true;
}

void TFTPForwardClientThread::FromServer(const char* bytes, int length) {
  for (TFtpLineAssembler::TPiece& piece : serverLines.Add(bytes, static_cast<size_t>(length))) {
    if (piece.wholeLine) {
      ForwardLog(*host, "< %s", LoggedLine(piece.text).c_str());
      // The refusal itself never reaches the client: continue skips the write.
      if (AskPasvInstead(piece.text)) continue;
      // Read before the final line clears it, so the PASV answer to the fallback still becomes a
      // 229 reply.
      const bool extended = pasvForEpsv;
      if (IsFinalReply(piece.text)) pasvForEpsv = false;
      const int port = PassivePort(piece.text);
      if (port != 0 && extended)
        piece.text = OpenDataStream(kExtendedPassiveCode, port);
      else if (port != 0 && !PassiveReplyFits(piece.text, client.Family() == AF_INET6))
        piece.text = PassiveRefusedReply();
      else if (port != 0)
        piece.text = OpenDataStream(piece.text, port);
    }
    local->PutBuffer(piece.text.data(), static_cast<int>(piece.text.size()), false);
  }
}

std::string TFTPForwardClientThread::OpenDataStream(const std::string& line, int port) {
  // A client asks for a new stream only when done with the last one.
  EndDataStream();
  TFTPDataForwardThread* stream;
  {
    auto created = std::make_unique<TFTPDataForwardThread>(control, screenIndex, client);
    std::lock_guard<std::mutex> guard(mutex);
    // The empty reply returned puts no bytes on the client's side.
    if (!runningFlag.load()) return std::string();
    // Current before it connects, so that Stop also ends a slow connect.
    stream = created.get();
    data = std::move(created);
  }
  // Open connects and binds here, before Start, so the reply can name the bound port.
  const int localPort = stream->Open(serverHost, port);
  ForwardLog(*host, "Data connection to %s port %d relayed on %s port %d", serverHost.c_str(), port,
             NetAddressText(LoopbackAddress(client.Family(), 0)).c_str(), localPort);
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Stopped meanwhile: the dialogue is over, the reply goes nowhere.
    if (!runningFlag.load()) return std::string();
    // Started under the lock, so a concurrent Stop cannot fall between the check and the start.
    stream->Start();
  }
  return LocalPassiveReply(line, localPort);
}

void TFTPForwardClientThread::EndDataStream() {
  std::unique_ptr<TFTPDataForwardThread> ending;
  {
    std::lock_guard<std::mutex> guard(mutex);
    ending.swap(data);
  }
  if (!ending) return;
  // Stopped and waited for outside the lock, so a Stop of this thread meanwhile need not wait for
  // the data thread.
  ending->Stop();
  WaitForThreadEnd(*ending);
}

}  // namespace talvine
