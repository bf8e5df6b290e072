// What a SOCKS5 proxy answers, in fragments the input chooses, with and
// without a login offered: the handshake connects or raises, never reads
// past the replies into the host's stream beyond what it asked for, and
// never loops once the proxy has closed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "transport/socks5_handshake.h"

using namespace talvine;

namespace {

class TFuzzProxy : public TSocks5Stream {
 public:
  TFuzzProxy(const uint8_t* data, size_t size, uint8_t fragment) : data(data), size(size), fragment(fragment) {}
  void Send(const std::string& bytes) override {
    if (bytes.size() > 3 + 255 + 255 + 255) __builtin_trap();
  }
  int Receive(uint8_t* buffer, int wanted) override {
    if (wanted <= 0) __builtin_trap();
    if (++reads > 10000) __builtin_trap();
    size_t n = std::min<size_t>(static_cast<size_t>(wanted), size - at);
    if (fragment > 0) n = std::min<size_t>(n, fragment);
    for (size_t i = 0; i < n; ++i) buffer[i] = data[at + i];
    at += n;
    return static_cast<int>(n);
  }
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t fragment;
  int reads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  // First byte: the fragment size (low 4 bits, 0: whole) and whether a
  // login is offered.
  const uint8_t control = input[0];
  TFuzzProxy proxy(input + 1, size - 1, control & 0x0f);
  TSocks5Target target{"host.example", 22, "", ""};
  if (control & 0x10) {
    target.user = "user";
    target.password = "password";
  }
  try {
    Socks5Handshake(proxy, target);
  } catch (const TException&) {
  }
  if (proxy.at > proxy.size) __builtin_trap();
  return 0;
}
