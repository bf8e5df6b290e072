/*
 * Parses a mode string of whitespace-separated key=value words into TSerialSettings and writes
 * those settings into a termios structure. The text is lowercased first, so keys and values match
 * in any case. Parsing fills a fresh default TSerialSettings and copies it out only when every
 * word is accepted, so a bad string leaves the caller's settings untouched. Baud values go through
 * ParseNumber, then the two-digit short forms, then the table of termios speeds.
 */
#include "platform/serial_port.h"

#include <sstream>
#include <utility>

namespace talvine {

namespace {

struct TBaud {
  int value;
  speed_t speed;
};

// Only these rates are accepted; any other number is refused.
constexpr TBaud kBauds[] = {{110, B110},     {300, B300},       {600, B600},       {1200, B1200},
                            {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
                            {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400},
                            {460800, B460800}, {921600, B921600}};

// The mode command's two-digit short forms ("baud=96").
constexpr std::pair<int, int> kShortBauds[] = {{11, 110},   {30, 300},   {60, 600},  {12, 1200},
                                               {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};

bool ParseNumber(const std::string& text, int* value) {
  // At most seven digits keeps v at or below 9,999,999, well inside int. Empty text and any
  // non-digit are refused.
  if (text.empty() || text.size() > 7) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ParseBaud(const std::string& text, speed_t* speed) {
  int value;
  if (!ParseNumber(text, &value)) return false;
  // "96" becomes 9600 before the table lookup, while "9600" matches no short form and stays 9600.
  for (const auto& [shortForm, full] : kShortBauds)
    if (value == shortForm) value = full;
  for (const TBaud& b : kBauds) {
    if (b.value == value) {
      *speed = b.speed;
      return true;
    }
  }
  return false;
}

bool ParseOnOff(const std::string& text, bool* on) {
  if (text == "on") *on = true;
  else if (text == "off") *on = false;
  else return false;
  return true;
}

// Only ASCII A-Z are lowered; other bytes pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool ApplyWord(const std::string& key, const std::string& value, TSerialSettings* s) {
  bool on;
  int number;
  if (key == "baud") return ParseBaud(value, &s->speed);
  if (key == "parity") {
    // One letter among n, e, o, m and s is accepted, then stored upper-case: "e" becomes 'E'.
    if (value.size() != 1 || std::string("neoms").find(value[0]) == std::string::npos) return false;
    s->parity = static_cast<char>(value[0] - 'a' + 'A');
    return true;
  }
  if (key == "data") {
    if (!ParseNumber(value, &number) || number < 5 || number > 8) return false;
    s->dataBits = number;
    return true;
  }
  if (key == "stop") {
    // "1.5" is stored as 2; any other value is refused.
    if (value == "1" || value == "2") s->stopBits = value[0] - '0';
    else if (value == "1.5") s->stopBits = 2;
    else return false;
    return true;
  }
  if (key == "xon") return ParseOnOff(value, &s->xonXoff);
  if (key == "octs") {
    if (!ParseOnOff(value, &on)) return false;
    // The flag is ORed, so octs=off never clears flow control that rts=hs set, in whichever order
    // they appear.
    s->rtsCts = s->rtsCts || on;
    return true;
  }
  if (key == "rts") {
    if (value == "hs") {
      s->rtsCts = true;
      return true;
    }
    // "tg", "on" and "off" are accepted but change nothing; only "hs" sets RTS/CTS flow control.
    return value == "tg" || ParseOnOff(value, &on);
  }
  // dtr= accepts "hs", "on" or "off" and stores nothing.
  if (key == "dtr") return value == "hs" || ParseOnOff(value, &on);
  // Accepted for the mode string's sake; termios has nothing to set.
  if (key == "to" || key == "odsr" || key == "idsr") return ParseOnOff(value, &on);
  return false;
}

}  // namespace

// A repeated key mostly takes its last value; rtsCts instead stays set once any word sets it.
bool ParseSerialConfig(const std::string& text, TSerialSettings* settings) {
  TSerialSettings parsed;
  std::istringstream words(Lower(text));
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    // A word without '=' fails the whole string, and so does "baud=" with an empty value, since
    // ParseNumber refuses it.
    if (equals == std::string::npos || !ApplyWord(word.substr(0, equals), word.substr(equals + 1), &parsed))
      return false;
  }
  *settings = parsed;
  return true;
}

void ApplySerialSettings(const TSerialSettings& s, termios* t) {
  // cfmakeraw runs first and the bits set below are cleared next, so nothing from the old contents
  // of `t` survives into size, parity, stop bits or flow control.
  cfmakeraw(t);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines and CREAD enables the receiver.
  t->c_cflag |= CLOCAL | CREAD;
  // Any dataBits other than 5, 6 or 7 gives CS8.
  t->c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  if (s.parity != 'N') t->c_cflag |= PARENB;
  // Mark is PARENB|PARODD|CMSPAR, space is PARENB|CMSPAR, even is PARENB alone and odd is
  // PARENB|PARODD.
  if (s.parity == 'O' || s.parity == 'M') t->c_cflag |= PARODD;
  if (s.parity == 'M' || s.parity == 'S') t->c_cflag |= CMSPAR;
  if (s.stopBits == 2) t->c_cflag |= CSTOPB;
  if (s.rtsCts) t->c_cflag |= CRTSCTS;
  t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (s.xonXoff) t->c_iflag |= IXON | IXOFF;
  // Reads never block in the kernel: the connection waits with poll().
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  cfsetispeed(t, s.speed);
  cfsetospeed(t, s.speed);
}

}  // namespace talvine
