/*
 * Gives each control connection that an FTP forwarding server accepts its own
 * TFTPForwardClientThread, which also receives the peer's address.
 */
#include "forward/ftp_forward_thread.h"

#include "forward/ftp_forward_client.h"

namespace talvine {

std::unique_ptr<TTCPForwardThread> TFTPForwardServerThread::NewClient(std::unique_ptr<TTCPConnection> local,
                                                                     const TNetAddress& peer) {
  return std::make_unique<TFTPForwardClientThread>(host, screenIndex, std::move(local), peer);
}

}  // namespace talvine
