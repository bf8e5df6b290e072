// The terminal modes a pty request carries (RFC 4254 section 8, and the
// SSH1 description's encoding): those of a freshly opened Linux tty, so
// that the remote line discipline edits, echoes and signals as a local
// one does.
#pragma once

#include <string>

namespace talvine {

// The encoded modes, ended with TTY_OP_END. SSH2 gives every argument as
// a uint32; SSH1 gives one byte to opcodes below 128 and a uint32 to the
// speeds.
std::string EncodeTerminalModes(bool ssh2);

}  // namespace talvine
