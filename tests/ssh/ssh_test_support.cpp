#include "ssh_test_support.h"

#include <algorithm>
#include <cstring>

#include "foundation/catalogue.h"

namespace talvine::test {

namespace {
class CatalogueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LoadCatalogue("TAEng.lng"); }
};
const auto* const kCatalogue = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);
}  // namespace

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const uint8_t* data, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string RaisedText(const std::function<void()>& action) {
  try {
    action();
  } catch (const TException& e) {
    return e.text;
  }
  return "";
}

std::string AsRaised(const std::string& text) { return WrapText(text, MessageWidth()); }

int MemoryStream::RawRead(uint8_t* buffer, int size) {
  if (toRead.empty()) {
    if (failWith == 0) return 0;
    errno = failWith;
    return -1;
  }
  size_t n = std::min({toRead.size(), chunk, static_cast<size_t>(size)});
  std::memcpy(buffer, toRead.data(), n);
  toRead.erase(0, n);
  return static_cast<int>(n);
}

void MemoryStream::RawWrite(const uint8_t* data, size_t length) {
  if (failWrites) RaiseError("write failed");
  written.append(reinterpret_cast<const char*>(data), length);
}

}  // namespace talvine::test
