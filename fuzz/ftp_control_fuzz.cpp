// What an FTP server (or client) sends through the relay, cut into reads at
// the places the first bytes choose: the pieces put back together are the
// input, no line waits beyond the limit, and a whole line is a passive
// reply with a port, a reply refused with an error, or left alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "forward/ftp_control_lines.h"
#include "foundation/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the read size (1 to 256 bytes).
  const size_t step = static_cast<size_t>(data[0]) + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  talvine::TFtpLineAssembler lines;
  std::string relayed;
  for (size_t at = 0; at < length; at += step) {
    const size_t n = length - at < step ? length - at : step;
    for (const auto& piece : lines.Add(text + at, n)) {
      relayed += piece.text;
      if (!piece.wholeLine) continue;
      if (piece.text.size() > talvine::TFtpLineAssembler::kLineLimit + step) __builtin_trap();
      try {
        const int port = talvine::PassivePort(piece.text);
        if (port < 0 || port > 65535) __builtin_trap();
        if (port > 0 && talvine::LocalPassiveReply(piece.text, port).substr(0, 3) != piece.text.substr(0, 3))
          __builtin_trap();
      } catch (const talvine::TException&) {
      }
      if (talvine::LoggedLine(piece.text).size() > piece.text.size() + 5) __builtin_trap();
    }
  }
  relayed += lines.TakeRest();
  if (relayed != std::string(text, length)) __builtin_trap();
  return 0;
}
