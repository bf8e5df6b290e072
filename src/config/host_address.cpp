// The address options: ADDRESS and the proxy, forwarding and X11 addresses
// that reuse its parser.
#include <arpa/inet.h>

#include <cctype>

#include "config/config_text.h"
#include "config/host_config.h"
#include "foundation/messages.h"
#include "platform/net_address.h"

namespace talvine {

namespace {

struct TAddressProtocol {
  const char* name;
  int default_port;
};
// Position is the protocol number; "socks" exists only so a proxy address
// gets its port.
constexpr TAddressProtocol kAddressProtocols[] = {
    {"telnet", 23}, {"ssh", 22}, {"file", -1}, {"ssh2", 22}, {"raw", -1}, {"serial", -1}, {"socks", 1080}};
constexpr int kAddressProtocolCount = sizeof kAddressProtocols / sizeof kAddressProtocols[0];

struct TAddressState {
  int protocol;
  std::string address;
  int port;
  std::string user;
};

const char* AddressProtocolName(int protocol) {
  if (protocol < 0 || protocol >= kAddressProtocolCount) return "telnet";
  return kAddressProtocols[protocol].name;
}

// Split at the last "@": a host name never holds one, a user name may. An
// IPv6 literal loses its brackets ("[::1]" is the host ::1).
void SetAddressPart(TAddressState& state, const std::string& part) {
  // Blanks around the parts are dropped: a written file could not keep them.
  const size_t at = part.rfind('@');
  if (at == std::string::npos) {
    state.address = UnbracketedHost(TrimConfigText(part));
    return;
  }
  state.user = TrimConfigText(part.substr(0, at));
  state.address = UnbracketedHost(TrimConfigText(part.substr(at + 1)));
}

// The text with the colons of a bracketed IPv6 literal hidden, so that the
// colons left are the ones between protocol, host and port.
std::string HideBracketedColons(const std::string& text) {
  std::string masked = text;
  const size_t open = text.find('[');
  const size_t close = open == std::string::npos ? open : text.find(']', open);
  if (close == std::string::npos) return masked;
  for (size_t i = open; i < close; ++i)
    if (masked[i] == ':') masked[i] = '_';
  return masked;
}

// An IPv6 literal written alone, without brackets, is a host and nothing
// else: "::1" names no protocol and no port.
std::string BracketedIfLiteral(const std::string& value) {
  const std::string trimmed = TrimConfigText(value);
  const size_t at = trimmed.rfind('@');
  const std::string host = at == std::string::npos ? trimmed : trimmed.substr(at + 1);
  if (host.empty() || host.front() == '[' || !IsIPv6Literal(host)) return value;
  return trimmed.substr(0, at == std::string::npos ? 0 : at + 1) + "[" + host + "]";
}

bool LooksLikeNumber(const std::string& text) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void ParseAddress(TAddressState& state, const std::string& text) {
  const std::string masked = HideBracketedColons(text);
  const size_t first = masked.find(':');
  if (first == std::string::npos) {
    SetAddressPart(state, text);
    return;
  }
  const size_t last = masked.rfind(':');
  if (first != last) {
    const std::string protocol = text.substr(0, first);
    int number = -1;
    for (int i = 0; i < kAddressProtocolCount && number < 0; ++i)
      if (SameName(protocol, kAddressProtocols[i].name)) number = i;
    if (number < 0 && SameName(protocol, "ssh1")) number = kProtocolSsh;
    if (number < 0) RAISE_MSG(CFG_ERROR_UNKNOWN_PROTOCOL, protocol.c_str());
    const std::string port_text = text.substr(last + 1);
    int port = 0;
    if (!ParseExactDecimal(port_text, port)) RAISE_MSG(CFG_ERROR_BAD_PORT, port_text.c_str());
    state.protocol = number;
    SetAddressPart(state, text.substr(first + 1, last - first - 1));
    state.port = port;
    return;
  }
  // Anything numeric is taken for a port; the full parse then refuses
  // leading zeros and numbers out of range.
  if (LooksLikeNumber(masked.substr(first + 1))) {
    ParseAddress(state, std::string(AddressProtocolName(state.protocol)) + ":" + text);
    return;
  }
  for (const TAddressProtocol& protocol : kAddressProtocols) {
    if (StartsWithName(text, protocol.name)) {
      ParseAddress(state, text + ":" + std::to_string(protocol.default_port));
      return;
    }
  }
  RAISE_MSG(CFG_ERROR_UNKNOWN_PROTOCOL, text.substr(0, first).c_str());
}

std::string RenderOwnAddress(const std::string& address, int port) {
  return address.empty() ? std::string() : BracketedHost(address) + ":" + std::to_string(port);
}

// A name a resolver may know: letters, digits, "-", "_" and ".", not all of
// them digits and dots (a malformed IPv4 address such as "1.2.3").
bool LooksLikeHostName(const std::string& value) {
  if (value.empty() || value.size() > 253) return false;
  bool numeric = true;
  for (const char c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') numeric = false;
  }
  return !numeric;
}

}  // namespace

void THostConfig::SetAddress(const std::string& value) {
  TAddressState state{protocol_, address_, port_, user_};
  ParseAddress(state, BracketedIfLiteral(value));
  protocol_ = state.protocol;
  address_ = state.address;
  port_ = state.port;
  user_ = state.user;
}

void THostConfig::SetAddressFromSectionName(const std::string& name) {
  TAddressState state{protocol_, address_, port_, user_};
  SetAddressPart(state, name);
  address_ = state.address;
  user_ = state.user;
}

std::string THostConfig::GetAddress() const {
  return std::string(AddressProtocolName(protocol_)) + ":" + BracketedHost(address_) + ":" + std::to_string(port_);
}

// The other addresses are parsed on a copy, so the host's own address,
// protocol, port and user stay as they are.
void THostConfig::SetSocksAddress(const std::string& value) {
  TAddressState state{protocol_, address_, port_, user_};
  ParseAddress(state, "socks:" + BracketedIfLiteral(value));
  socks_address_ = state.address;
  socks_port_ = state.port;
}

std::string THostConfig::GetSocksAddress() const { return RenderOwnAddress(socks_address_, socks_port_); }

void THostConfig::SetForwardAddress(const std::string& value) {
  // An empty value (as a written file has it) names no target at all, not
  // the protocol's default port on no host.
  if (TrimConfigText(value).empty()) {
    forward_address_.clear();
    forward_target_port_ = 0;
    return;
  }
  TAddressState state{protocol_, address_, port_, user_};
  ParseAddress(state, std::string(AddressProtocolName(protocol_)) + ":" + BracketedIfLiteral(value));
  forward_address_ = state.address;
  forward_target_port_ = state.port;
}

std::string THostConfig::GetForwardAddress() const {
  return RenderOwnAddress(forward_address_, forward_target_port_);
}

void THostConfig::SetX11Address(const std::string& value) {
  TAddressState state{protocol_, address_, port_, user_};
  ParseAddress(state, std::string(AddressProtocolName(protocol_)) + ":" + BracketedIfLiteral(value));
  x11_address_ = state.address;
  x11_port_ = state.port;
}

std::string THostConfig::GetX11Address() const { return RenderOwnAddress(x11_address_, x11_port_); }

// A dotted IPv4 address (not the broadcast address), an IPv6 literal ("::1",
// "::" for every IPv6 interface, brackets allowed) or a host name, whose
// addresses are all listened on.
void THostConfig::SetForwardInterface(const std::string& value) {
  in_addr parsed{};
  const bool ipv4 = value.find('\0') == std::string::npos && inet_pton(AF_INET, value.c_str(), &parsed) == 1;
  if (ipv4 ? parsed.s_addr == INADDR_NONE : !IsIPv6Literal(value) && !LooksLikeHostName(value))
    RAISE_MSG(CFG_ERROR_BAD_FORWARD_INTERFACE, value.c_str());
  forward_interface_ = value;
}

}  // namespace talvine
