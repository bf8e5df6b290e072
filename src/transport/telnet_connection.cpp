/*
 * Adds Telnet to a TCP connection. Outgoing data has each 255 byte doubled. Each read passes
 * through a scanner that calls OnCommand and OnSubnegotiation, and the answers they gather in
 * replies_ are sent raw after that read. host_does_ and we_do_ record the options each side has
 * agreed, and a reply goes out only when one of them changes. The window size is sent as NAWS once
 * the host asks for it, and is queued again whenever SetTerminalSize changes it.
 */
#include "transport/telnet_connection.h"

#include "config/host_config.h"
#include "transport/telnet_codes.h"

namespace talvine {

using namespace telnet;

namespace {

// `bytes` with every 255 doubled, as Telnet carries data and
// subnegotiation values.
std::string EscapeIac(const uint8_t* bytes, size_t length) {
  std::string out;
  out.reserve(length + 8);
  for (size_t i = 0; i < length; ++i) {
    out += static_cast<char>(bytes[i]);
    if (bytes[i] == IAC) out += static_cast<char>(IAC);
  }
  return out;
}

std::string EscapeIac(const std::string& text) {
  return EscapeIac(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Subnegotiation(uint8_t option, const std::string& escapedBody) {
  return std::string{char(IAC), char(SB), char(option)} + escapedBody + std::string{char(IAC), char(SE)};
}

// A NEW-ENVIRON value: its code bytes are escaped with ESC (RFC 1572).
std::string EnvironValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Example: a user name holding byte 1 goes out as ENV_ESC then 1, so the host does not take it
    // for VALUE.
    if (b == VAR || b == VALUE || b == ENV_ESC || b == USERVAR) out += char(ENV_ESC);
    out += c;
  }
  return out;
}

}  // namespace

TTelnetConnection::TTelnetConnection(THostConfig* host, int screenIndex) : TTCPConnection(host, screenIndex) {}

void TTelnetConnection::Connect() {
  TTCPConnection::Connect();
  // The client echoes until the host offers to.
  localEcho = true;
}

void TTelnetConnection::SendKeepAlive() {
  // Sent raw so that the 255 stays a command. The host's WILL BINARY in answer draws no reply once
  // host_does_ already holds it.
  const uint8_t keepAlive[] = {IAC, DO, OPT_BINARY};
  PutBuffer(keepAlive, sizeof keepAlive, true);
}

void TTelnetConnection::PutBuffer(const void* data, int length, bool raw) {
  if (length <= 0) return;
  // Replies from the reader and keys from other threads each leave in one
  // piece.
  LockSend();
  try {
    if (raw) {
      // Raw data is already in wire form, such as replies and keep-alives, and must not be escaped
      // again.
      TTCPConnection::PutBuffer(data, length, true);
    } else {
      const std::string escaped = EscapeIac(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
      TTCPConnection::PutBuffer(escaped.data(), static_cast<int>(escaped.size()), true);
    }
  } catch (...) {
    UnlockSend();
    throw;
  }
  UnlockSend();
}

void TTelnetConnection::QueueData(const void* data, int length) {
  if (length <= 0) return;
  // The queue holds bytes as they go on the wire.
  const std::string escaped = EscapeIac(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  // Goes to the base because the bytes are already escaped; the base's Flush sends them raw.
  TTCPConnection::QueueData(escaped.data(), static_cast<int>(escaped.size()));
}

std::string TTelnetConnection::NawsMessage(uint16_t columns, uint16_t rows) {
  // Each value is two bytes, high byte first. For example, 300 columns by 40 rows gives 1, 44, 0,
  // 40. Any 255 among them is doubled.
  const uint8_t body[] = {uint8_t(columns >> 8), uint8_t(columns & 0xff), uint8_t(rows >> 8), uint8_t(rows & 0xff)};
  return Subnegotiation(OPT_NAWS, EscapeIac(body, sizeof body));
}

std::string TTelnetConnection::CurrentNaws() const { return NawsMessage(columns_.load(), rows_.load()); }

bool TTelnetConnection::SetTerminalSize(uint16_t columns, uint16_t rows) {
  columns_ = columns;
  rows_ = rows;
  // Before the host sends DO NAWS the size is only stored; OnCommand sends it once the host
  // agrees.
  if (naws_agreed_.load() && State() == kConnected) {
    const std::string message = CurrentNaws();
    // Uses the base because the message is already in wire form; this class's QueueData would
    // double its 255 bytes.
    TTCPConnection::QueueData(message.data(), static_cast<int>(message.size()));
  }
  return true;
}

int TTelnetConnection::GetBuffer(void* buffer, int size, bool raw) {
  const int n = TTCPConnection::GetBuffer(buffer, size, raw);
  if (n <= 0) return n;
  // Only this read's answers go out, so nothing is sent twice.
  replies_.clear();
  const size_t kept = scanner_.Scan(static_cast<uint8_t*>(buffer), static_cast<size_t>(n), *this);
  if (!replies_.empty()) PutBuffer(replies_.data(), static_cast<int>(replies_.size()), true);
  // May be 0 when the read held only commands; the state says whether the
  // connection goes on.
  return static_cast<int>(kept);
}

void TTelnetConnection::Reply(uint8_t command, uint8_t option) {
  replies_ += static_cast<char>(IAC);
  replies_ += static_cast<char>(command);
  replies_ += static_cast<char>(option);
}

void TTelnetConnection::OnCommand(uint8_t command, uint8_t option) {
  switch (command) {
    case WILL: {
      // While the host echoes, the client must not; a WONT ECHO turns local echo back on.
      if (option == OPT_ECHO) localEcho = false;
      const bool accepted =
          option == OPT_ECHO || option == OPT_BINARY || option == OPT_SGA || option == OPT_TERMINAL_TYPE;
      if (!accepted) {
        Reply(DONT, option);
      } else if (!host_does_[option]) {
        host_does_[option] = true;
        Reply(DO, option);
      }
      break;
    }
    case WONT:
      if (option == OPT_ECHO) localEcho = true;
      if (host_does_[option]) {
        host_does_[option] = false;
        Reply(DONT, option);
      }
      break;
    case DO: {
      // NEW-ENVIRON is accepted only when there is a user name, the one variable OnSubnegotiation
      // sends.
      const bool hasUser = hostConfig && !hostConfig->User().empty();
      const bool accepted = option == OPT_BINARY || option == OPT_ECHO || option == OPT_SGA ||
                            option == OPT_TERMINAL_TYPE || option == OPT_NAWS ||
                            (option == OPT_NEW_ENVIRON && hasUser);
      if (!accepted) {
        Reply(WONT, option);
        break;
      }
      if (!we_do_[option]) {
        we_do_[option] = true;
        Reply(WILL, option);
      }
      // The size follows every DO NAWS, repeated or not, and comes after the WILL in replies_.
      if (option == OPT_NAWS) {
        naws_agreed_ = true;
        replies_ += CurrentNaws();
      }
      break;
    }
    case DONT:
      if (we_do_[option]) {
        we_do_[option] = false;
        if (option == OPT_NAWS) naws_agreed_ = false;
        Reply(WONT, option);
      }
      break;
    default:
      // NOP, DM, GA, AYT and the rest need no answer.
      break;
  }
}

void TTelnetConnection::OnSubnegotiation(uint8_t option, const uint8_t* data, size_t length) {
  // Only SEND requests are answered; an empty or IS body is ignored.
  if (length == 0 || data[0] != SEND) return;
  if (option == OPT_TERMINAL_TYPE) {
    const std::string term = hostConfig ? hostConfig->Term() : std::string();
    // Example: TERM xterm gives IAC SB 24 0 xterm IAC SE.
    replies_ += Subnegotiation(OPT_TERMINAL_TYPE, std::string(1, char(IS)) + EscapeIac(term));
  } else if (option == OPT_NEW_ENVIRON) {
    // Only the user name is offered, whatever variables the host asks for.
    const std::string user = hostConfig ? hostConfig->User() : std::string();
    if (user.empty()) return;
    // Two layers of escaping: ENV_ESC covers the NEW-ENVIRON codes in the value, then EscapeIac
    // covers the whole body for Telnet.
    const std::string body = std::string{char(IS), char(VAR)} + "USER" + std::string(1, char(VALUE)) + EnvironValue(user);
    replies_ += Subnegotiation(OPT_NEW_ENVIRON, EscapeIac(body));
  }
}

}  // namespace talvine
