// Detector of the CRC-32 compensation attack on SSH1 (Futoransky and
// Kargieman's published method). One per connection: the hash table is kept
// between packets and must not be shared by two readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvine {

class SshAttackDetector {
 public:
  static constexpr size_t kMaxLength = 262144;

  // True when the block sequence shows the attack. The length must be a
  // multiple of 8 and at most kMaxLength (the caller checks).
  bool Detect(const uint8_t* data, size_t length);

  size_t TableSize() const { return table.size(); }

 private:
  std::vector<uint16_t> table;
};

}  // namespace talvine
