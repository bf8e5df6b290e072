// The Telnet command and option codes Talvine speaks (RFC 854 and the
// option RFCs 856, 857, 858, 1073, 1091, 1572).
#pragma once

#include <cstdint>

namespace talvine::telnet {

inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t OPT_BINARY = 0;
inline constexpr uint8_t OPT_ECHO = 1;
inline constexpr uint8_t OPT_SGA = 3;
inline constexpr uint8_t OPT_TERMINAL_TYPE = 24;
inline constexpr uint8_t OPT_NAWS = 31;
inline constexpr uint8_t OPT_NEW_ENVIRON = 39;

// Subnegotiation codes.
inline constexpr uint8_t IS = 0;
inline constexpr uint8_t SEND = 1;
inline constexpr uint8_t VAR = 0;
inline constexpr uint8_t VALUE = 1;
inline constexpr uint8_t ENV_ESC = 2;
inline constexpr uint8_t USERVAR = 3;

}  // namespace talvine::telnet
