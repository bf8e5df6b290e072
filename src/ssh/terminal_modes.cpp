#include "ssh/terminal_modes.h"

#include <cstdint>

#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {

// A character no key produces: the function is switched off.
constexpr uint8_t kDisabled = 255;

struct TerminalMode {
  uint8_t opcode;
  uint8_t value;
};

// What `stty sane` leaves on Linux, by the opcodes both protocols share.
constexpr TerminalMode kModes[] = {
    {1, 3},            // VINTR ^C
    {2, 28},           // VQUIT ^backslash
    {3, 127},          // VERASE DEL
    {4, 21},           // VKILL ^U
    {5, 4},            // VEOF ^D
    {6, kDisabled},    // VEOL
    {7, kDisabled},    // VEOL2
    {8, 17},           // VSTART ^Q
    {9, 19},           // VSTOP ^S
    {10, 26},          // VSUSP ^Z
    {12, 18},          // VREPRINT ^R
    {13, 23},          // VWERASE ^W
    {14, 22},          // VLNEXT ^V
    {18, 15},          // VDISCARD ^O
    {30, 0},           // IGNPAR
    {31, 0},           // PARMRK
    {32, 0},           // INPCK
    {33, 0},           // ISTRIP
    {34, 0},           // INLCR
    {35, 0},           // IGNCR
    {36, 1},           // ICRNL
    {38, 1},           // IXON
    {39, 0},           // IXANY
    {40, 0},           // IXOFF
    {41, 1},           // IMAXBEL
    {50, 1},           // ISIG
    {51, 1},           // ICANON
    {53, 1},           // ECHO
    {54, 1},           // ECHOE
    {55, 1},           // ECHOK
    {56, 0},           // ECHONL
    {57, 0},           // NOFLSH
    {58, 0},           // TOSTOP
    {59, 1},           // IEXTEN
    {60, 1},           // ECHOCTL
    {61, 1},           // ECHOKE
    {70, 1},           // OPOST
    {72, 1},           // ONLCR
    {73, 0},           // OCRNL
    {74, 0},           // ONOCR
    {75, 0},           // ONLRET
    {90, 0},           // CS7
    {91, 1},           // CS8
    {92, 0},           // PARENB
    {93, 0},           // PARODD
};

constexpr uint32_t kSpeed = 38400;
constexpr uint8_t kTtyOpEnd = 0;
// The speed opcodes: SSH2's, then SSH1's.
constexpr uint8_t kSsh2InputSpeed = 128, kSsh2OutputSpeed = 129;
constexpr uint8_t kSsh1InputSpeed = 192, kSsh1OutputSpeed = 193;

}  // namespace

std::string EncodeTerminalModes(bool ssh2) {
  SshBuffer b;
  for (const TerminalMode& mode : kModes) {
    b.PutByte(mode.opcode);
    if (ssh2)
      b.PutUint32(mode.value);
    else
      b.PutByte(mode.value);
  }
  // SSH1 readers stop at an opcode of 160 or more: its speeds come last.
  b.PutByte(ssh2 ? kSsh2InputSpeed : kSsh1InputSpeed);
  b.PutUint32(kSpeed);
  b.PutByte(ssh2 ? kSsh2OutputSpeed : kSsh1OutputSpeed);
  b.PutUint32(kSpeed);
  b.PutByte(kTtyOpEnd);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

}  // namespace talvine
