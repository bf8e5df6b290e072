// Serial lines on termios. SERIAL_CONFIG keeps the Windows mode string
// ("baud=38400 parity=N data=8 stop=1", also dtr=, rts=, xon=, octs=, to=,
// odsr=, idsr=), which is turned into termios settings here.
#pragma once

#include <termios.h>

#include <string>

namespace talvine {

struct TSerialSettings {
  speed_t speed = B38400;
  char parity = 'N';  // N, E, O, M (mark) or S (space)
  int dataBits = 8;
  int stopBits = 1;    // 1.5 is taken as 2, the nearest termios offers
  bool xonXoff = false;
  bool rtsCts = false;  // octs=on or rts=hs
};

// False when a word or a value is not one of the mode string's. An empty
// text keeps the defaults.
bool ParseSerialConfig(const std::string& text, TSerialSettings* settings);

// A raw 8-bit line with the settings: no echo, no line editing, no
// translation, the modem lines' state ignored for opening.
void ApplySerialSettings(const TSerialSettings& settings, termios* t);

}  // namespace talvine
