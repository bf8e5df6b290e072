// What a Telnet host sends, cut into reads at places the input chooses: the
// scanner never writes outside the read, never keeps more than its bound,
// and gives the same data, commands and subnegotiations however the stream
// is cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/telnet_scanner.h"

using namespace talvine;

namespace {

class TTrace : public TTelnetScanner::THandler {
 public:
  void OnCommand(uint8_t command, uint8_t option) override {
    trace += 'C';
    trace += static_cast<char>(command);
    trace += static_cast<char>(option);
  }
  void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t length) override {
    if (length > TTelnetScanner::kMaxSubnegotiation) __builtin_trap();
    trace += 'S';
    trace += static_cast<char>(option);
    trace += std::to_string(length) + ":";
    trace.append(reinterpret_cast<const char*>(data), length);
  }
  std::string trace;
};

// Data and trace of `stream` scanned in pieces of the given sizes (0: all
// that is left).
std::pair<std::string, std::string> Scan(const std::string& stream, const std::vector<size_t>& pieces) {
  TTelnetScanner scanner;
  TTrace trace;
  std::string data;
  size_t at = 0, next = 0;
  while (at < stream.size()) {
    size_t n = next < pieces.size() ? pieces[next++] : 0;
    if (n == 0 || n > stream.size() - at) n = stream.size() - at;
    // Each read in a buffer of its own size, so that a write past it is seen.
    std::vector<uint8_t> read(stream.begin() + static_cast<std::ptrdiff_t>(at),
                              stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    const size_t kept = scanner.Scan(read.data(), read.size(), trace);
    if (kept > read.size()) __builtin_trap();
    data.append(reinterpret_cast<const char*>(read.data()), kept);
    at += n;
  }
  return {data, trace.trace};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  // The first bytes up to a zero choose the piece sizes; the rest is the
  // host's stream.
  std::vector<size_t> pieces;
  size_t i = 0;
  for (; i < size && i < 32 && input[i] != 0; ++i) pieces.push_back(input[i]);
  if (i < size) ++i;
  const std::string stream(reinterpret_cast<const char*>(input + i), size - i);
  if (Scan(stream, pieces) != Scan(stream, {})) __builtin_trap();
  return 0;
}
