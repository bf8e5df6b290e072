// Terminal input bytes, cut into reads at arbitrary places, with the wait
// running out between some of them: the decoder must never crash, hang or
// produce a record that is not a key, mouse or paste event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/terminal_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvine;
  if (size < 1) return 0;
  TKeyDecoder decoder(*TCodePage::Find((data[0] & 1) ? "866" : "1251"));
  // The first byte sets the read size; a 0xFF byte in the input marks an
  // expired wait instead of being fed.
  const size_t chunk = 1 + data[0] % 16;
  int64_t now = 0;
  size_t pos = 1;
  while (pos < size) {
    size_t n = 0;
    while (pos + n < size && n < chunk && data[pos + n] != 0xFF) ++n;
    if (n) decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + pos), n), now += 7);
    pos += n;
    if (pos < size && data[pos] == 0xFF) {
      decoder.Expire();
      ++pos;
    }
    while (decoder.HasRecord()) {
      const TInputRecord r = decoder.TakeRecord();
      if (r.event_type != KEY_EVENT && r.event_type != MOUSE_EVENT && r.event_type != kPasteEvent) std::abort();
      // A paste is handed on in pieces as it is read: none grows much beyond
      // the piece size however long the paste runs.
      if (r.event_type == kPasteEvent && decoder.TakePaste().size() > TKeyDecoder::kPastePiece + 64) std::abort();
    }
  }
  decoder.Expire();
  if (decoder.WaitMilliseconds() >= 0) std::abort();  // nothing may wait after the wait ran out
  return 0;
}
