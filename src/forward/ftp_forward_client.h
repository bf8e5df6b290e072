// One FTP control connection through the relay: the dialogue is relayed
// line by line, and every passive-mode reply is answered with a data
// listener of the relay's own on the loopback.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "forward/ftp_control_lines.h"
#include "forward/ftp_data_forward.h"
#include "forward/tcp_forward_thread.h"

namespace talvine {

class TFTPForwardClientThread : public TTCPForwardThread {
 public:
  // `client` is the address the control connection came from; the data
  // listeners accept it alone.
  TFTPForwardClientThread(THostConfig* host, int screenIndex, std::unique_ptr<TTCPConnection> local,
                          const TNetAddress& client);
  ~TFTPForwardClientThread() override;

  int Run() override;
  // Ends the control connection and its data stream at once.
  void Stop() override;

 private:
  void Forward();
  void FromClient(const char* data, int length);
  void FromServer(const char* data, int length);
  // True when `reply` refuses the client's EPSV and PASV went to the
  // server in its place; the refusal is not passed on.
  bool AskPasvInstead(const std::string& reply);
  // A listener for the passive reply `line` announcing `port`; the reply
  // that sends the client there.
  std::string OpenDataStream(const std::string& line, int port);
  // Stops the current data thread, if any, and waits for it.
  void EndDataStream();

  THostConfig control;  // the section's, always plain TCP
  const TNetAddress client;
  // Where data connections go: the address the control connection reached
  // (its name when a proxy made it).
  std::string serverHost;
  std::mutex mutex;  // the connections and the data thread against Stop
  std::unique_ptr<TTCPConnection> local;
  std::unique_ptr<TConnection> server;
  std::unique_ptr<TFTPDataForwardThread> data;
  TFtpLineAssembler clientLines, serverLines;
  bool epsvAsked = false;    // the client's last command was EPSV
  bool pasvForEpsv = false;  // the relay's PASV awaits its reply
};

}  // namespace talvine
