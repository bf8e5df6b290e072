// The X11 connection setup check of what a hostile X client (any user of the
// remote host) sends on an X11 channel: the first byte picks the real cookie
// and the size of the pieces, the rest arrives on the channel. Nothing is
// released before the fake cookie was shown, a refusal is final, and once
// the setup is rewritten every later byte passes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/x11_auth.h"

using namespace talvine;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

uint16_t Field(const std::vector<uint8_t>& setup, size_t at) {
  return setup[0] == 'l' ? static_cast<uint16_t>(setup[at] | setup[at + 1] << 8)
                         : static_cast<uint16_t>(setup[at] << 8 | setup[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto authorization = std::make_shared<TX11Authorization>();
  // The fake cookie the seeds carry: 00 11 22 ... ff.
  authorization->fake.protocol = kX11CookieProtocol;
  for (int i = 0; i < 16; ++i) authorization->fake.data.push_back(static_cast<uint8_t>(i * 0x11));
  const size_t realSize = data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 16 : 5;
  if (realSize > 0) authorization->real.protocol = kX11CookieProtocol;
  for (size_t i = 0; i < realSize; ++i) authorization->real.data.push_back(static_cast<uint8_t>(0xa0 + i));
  const size_t piece = 1 + data[0] / 3 % 40;

  TX11SetupFilter filter(authorization);
  TX11SetupFilter::TVerdict last = TX11SetupFilter::kNeedMore;
  try {
    for (size_t at = 1; at < size; at += piece) {
      const std::vector<uint8_t> in(data + at, data + std::min(size, at + piece));
      std::vector<uint8_t> bytes = in;
      const TX11SetupFilter::TVerdict verdict = filter.Filter(bytes);
      switch (verdict) {
        case TX11SetupFilter::kNeedMore:
          Require(last == TX11SetupFilter::kNeedMore && bytes.empty());
          break;
        case TX11SetupFilter::kRefused:
          Require(last != TX11SetupFilter::kRewritten && last != TX11SetupFilter::kPassed && bytes.empty());
          break;
        case TX11SetupFilter::kRewritten:
          Require(last == TX11SetupFilter::kNeedMore && bytes.size() >= 12);
          Require(Field(bytes, 6) == authorization->real.protocol.size());
          Require(Field(bytes, 8) == authorization->real.data.size());
          break;
        case TX11SetupFilter::kPassed:
          Require(last == TX11SetupFilter::kRewritten || last == TX11SetupFilter::kPassed);
          Require(bytes == in);
          break;
      }
      last = verdict;
    }
  } catch (const TException&) {
    std::abort();  // the filter never raises
  }
  return 0;
}
