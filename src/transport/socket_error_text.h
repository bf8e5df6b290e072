// The catalogue text of a Windows Sockets error code, shown in every socket
// error message.
#pragma once

namespace talvine {

// The text of WSA_ERROR_nnnn for the known codes, of WSA_ERROR_UNKNOWN
// for any other.
const char* SocketErrorText(int code);

}  // namespace talvine
