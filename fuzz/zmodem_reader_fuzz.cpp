// ZModem frames from a hostile sender: the first input byte chooses how
// the rest is read. Even: header after header, each followed by a
// subpacket when its type carries one (CRC-32 when the header was 'C').
// Odd: a whole receive into a scratch directory, the rest being what the
// host sends. Every path ends in a header, a subpacket, a failure or the
// end of the input; subpackets stay within their bound, and no file
// appears outside the directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "transport/connection.h"
#include "zmodem/zmodem_core.h"
#include "zmodem/zmodem_frame.h"

namespace {

using namespace talvine;

class InputSource : public TZModemByteSource {
 public:
  InputSource(const uint8_t* data, size_t size) : data(data), size(size) {}
  uint8_t NextByte() override {
    if (at >= size) throw zm::TFailure{zm::kClosed};
    return data[at++];
  }
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

// A host whose output is the input and whose input goes nowhere.
class InputConnection : public TConnection {
 public:
  InputConnection(const uint8_t* data, size_t size) : TConnection(nullptr, 0), data(data), size(size) {
    state = kConnected;
  }
  bool WaitForData(int64_t) override { return true; }
  int GetBuffer(void* buffer, int length, bool) override {
    // Small pieces, so that frames are cut at every place.
    const size_t n = std::min<size_t>({size - at, static_cast<size_t>(length), 7});
    if (n == 0) {
      state = kClosedByPeer;
      return 0;
    }
    std::copy(data + at, data + at + n, static_cast<uint8_t*>(buffer));
    at += n;
    return static_cast<int>(n);
  }
  void PutBuffer(const void*, int, bool) override {}
  void Connect() override {}
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

const std::filesystem::path& Scratch() {
  static const std::filesystem::path dir = [] {
    char name[] = "/tmp/talvine-zmodem-fuzz-XXXXXX";
    return std::filesystem::path(mkdtemp(name));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    InputSource source(data + 1, size - 1);
    TZModemReader reader(source);
    std::vector<uint8_t> subpacket;
    try {
      for (;;) {
        const TZModemHeader header = reader.ReadHeader();
        if (header.type == zm::ZFILE || header.type == zm::ZDATA || header.type == zm::ZSINIT) {
          reader.ReadSubpacket(header.format == 'C', subpacket);
          if (subpacket.size() > TZModemReader::kMaxSubpacket) std::abort();
        }
      }
    } catch (const zm::TFailure&) {
    }
    return 0;
  }
  InputConnection connection(data + 1, size - 1);
  CZModemCore core(connection, nullptr, 0);
  core.SetSilenceLimit(0);
  core.ReceiveFiles(Scratch().string());
  // Whatever was received stays inside the directory; it is emptied for
  // the next input.
  for (const auto& entry : std::filesystem::directory_iterator(Scratch())) std::filesystem::remove_all(entry.path());
  if (std::filesystem::exists(Scratch().parent_path() / "evil")) std::abort();
  return 0;
}
