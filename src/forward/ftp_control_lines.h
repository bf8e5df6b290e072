// The FTP control dialogue as the relay sees it: bytes cut into CRLF lines
// (a passive reply may arrive in pieces), the passive replies the relay
// answers itself, and commands as the log may show them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvine {

// Collects bytes into whole lines, each with its line end. A line longer
// than the limit is handed on in pieces as it comes: it cannot be a reply
// the relay reads, and a peer must not make it hold unbounded bytes.
class TFtpLineAssembler {
 public:
  static constexpr size_t kLineLimit = 8192;

  struct TPiece {
    std::string text;
    bool wholeLine;  // from the line's first byte to its end
  };

  // The pieces complete after `data`; a started line stays until its end.
  std::vector<TPiece> Add(const char* data, size_t length);
  // What is left at the end of the stream.
  std::string TakeRest();

 private:
  std::string pending;
  bool overlong = false;  // within a line whose start was handed on
};

// The data port announced by "227 ... (h1,h2,h3,h4,p1,p2)" or
// "229 ... (|||port|)"; 0 for any other line. A passive reply that makes
// no sense raises FTP_FORWARD_BAD_PASSIVE. The host part of a 227 reply is
// not returned: the data stream goes to the control connection's server.
int PassivePort(const std::string& line);
// Whether a client of the relay's IPv6 side can be sent by a reply of the
// kind of `line`: a 227 reply names an IPv4 address and cannot.
bool PassiveReplyFits(const std::string& line, bool ipv6Client);
// The reply of the same kind that sends the client to the relay's port on
// the loopback (127.0.0.1; a 229 reply names no address, the client uses
// the control connection's).
std::string LocalPassiveReply(const std::string& line, int port);
// What an IPv6 client gets instead of a 227 reply.
std::string PassiveRefusedReply();
// The start of a 229 reply, for LocalPassiveReply.
inline constexpr char kExtendedPassiveCode[] = "229 ";
// Whether `line` is the last line of a reply ("226 ...", not "226-...").
bool IsFinalReply(const std::string& line);
// The client's command as the server gets it: EPSV's network protocol
// ("EPSV 2") names the client's side, and the server's may differ, so the
// server chooses its own. Every other line passes unchanged (PORT, EPRT,
// LPRT included).
std::string ServerCommand(const std::string& line);
// The line without its end, a PASS argument hidden.
std::string LoggedLine(const std::string& line);

}  // namespace talvine
