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

  enum Result { kClean, kAttack, kTooManyCollisions };

  // Whether the block sequence shows the attack. The length must be a
  // multiple of 8 and at most kMaxLength (the caller checks). Ciphertext
  // blocks practically never repeat; a packet built of repeats or of
  // colliding hashes would cost the published method seconds of CPU, so the
  // work per packet is capped and going over it is reported too.
  Result Detect(const uint8_t* data, size_t length);

  size_t TableSize() const { return table.size(); }

 private:
  std::vector<uint16_t> table;
};

}  // namespace talvine
