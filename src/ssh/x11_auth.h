// X11 authorisation spoofing, as OpenSSH does it. The server is given a fake
// cookie in x11-req; the connection setup of every X11 channel must present
// it, and the local X server gets the user's real cookie in its place. Any
// user of the remote host can connect to the forwarded display, but only
// one who knows the fake cookie reaches the local X server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/secure_bytes.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

struct TX11Cookie {
  std::string protocol;  // empty with empty data: no authorisation
  SshSecureBytes data;
};

// What one connection asked the server to present and what the local X
// server is given instead. Shared by the connection's X11 channels.
struct TX11Authorization {
  TX11Cookie fake;
  TX11Cookie real;
};

inline constexpr char kX11CookieProtocol[] = "MIT-MAGIC-COOKIE-1";

// 16 fresh random bytes of MIT-MAGIC-COOKIE-1.
TX11Cookie MakeFakeX11Cookie();
// A fresh fake cookie for the server and the user's real one for the X
// server at host:port (see FindXauthCookie).
std::shared_ptr<TX11Authorization> MakeX11Authorization(const std::string& host, int port);
// The cookie's data as the server is given it: lowercase hex. The caller
// wipes it.
std::string X11CookieHex(const TX11Cookie& cookie);

// The display name xauth knows the X server at host:port by ("host:N" for
// port 6000 + N); empty when the port is no display's or the host holds
// anything but letters, digits and ".-_:" (it is handed to another program).
std::string X11DisplayName(const std::string& host, int port);

// The first MIT-MAGIC-COOKIE-1 entry in the output of `xauth list`; an empty
// cookie when there is none.
TX11Cookie ParseXauthList(std::string_view output);

// Runs `xauth list DISPLAY` (no shell: the display is one argument of its
// own; xauth reads XAUTHORITY or ~/.Xauthority) and parses what it prints.
// An empty cookie when the display is empty, xauth is missing, fails or
// takes longer than a few seconds, or has no entry.
TX11Cookie FindXauthCookie(const std::string& display);

// Watches the bytes an X11 channel carries towards the X server. The
// client's connection setup (byte order, protocol version, lengths of the
// authorisation protocol name and data, both padded to 4) must name the
// fake cookie's protocol and carry the fake cookie; it is then rewritten to
// carry the real one (or no authorisation when no real cookie is known).
// Everything after the setup passes unchanged.
class TX11SetupFilter {
 public:
  enum TVerdict {
    kNeedMore,   // the setup is not complete: nothing to forward yet
    kRefused,    // not the fake cookie: the channel must be closed
    kRewritten,  // `bytes` holds the rewritten setup (with the real cookie) and what followed it
    kPassed,     // the setup went before: `bytes` is unchanged
  };

  // Without an authorisation every channel is refused.
  explicit TX11SetupFilter(std::shared_ptr<const TX11Authorization> authorization);

  // `bytes` arrived from the channel; on return it holds what may be written
  // to the X server (nothing unless the verdict is kRewritten or kPassed).
  TVerdict Filter(std::vector<uint8_t>& bytes);

 private:
  TVerdict Check(std::vector<uint8_t>& bytes);

  std::shared_ptr<const TX11Authorization> authorization;
  SshBuffer held;  // the setup so far
  TVerdict state = kNeedMore;
};

}  // namespace talvine
