#include "ssh/deattack.h"

#include <algorithm>
#include <cstring>

#include "ssh/crc32.h"

namespace talvine {

namespace {

constexpr size_t kBlock = 8;
constexpr size_t kMinTable = 4096;
constexpr size_t kMaxLinearBlocks = 7;
constexpr uint16_t kFree = 0xFFFF;

bool SameBlock(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kBlock) == 0; }

// One step of the running check: the word, little-endian as the published
// detector feeds it, folded into the CRC.
void CrcStep(uint32_t& crc, uint32_t word) {
  word ^= crc;
  const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  crc = SshCrc32(bytes, 4);
}

// The attack shows as a CRC over the pattern of matches against `block`
// that cancels out to zero.
bool MatchPatternCancels(const uint8_t* block, const uint8_t* data, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; i += kBlock) {
    CrcStep(crc, SameBlock(block, data + i) ? 1 : 0);
    CrcStep(crc, 0);
  }
  return crc == 0;
}

uint32_t BlockHash(const uint8_t* block) {
  return (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3];
}

}  // namespace

SshAttackDetector::Result SshAttackDetector::Detect(const uint8_t* data, size_t length) {
  size_t blocks = length / kBlock;
  // Block comparisons allowed: ordinary packets need about two per block.
  size_t budget = 32 * blocks + 1024;
  size_t wanted = std::max(table.size(), kMinTable);
  while (wanted < blocks * 3 / 2) wanted <<= 2;
  if (wanted > table.size()) table.resize(wanted);

  if (blocks <= kMaxLinearBlocks) {
    for (size_t c = 0; c < blocks; c++) {
      for (size_t d = 0; d < c; d++) {
        if (SameBlock(data + c * kBlock, data + d * kBlock)) {
          if (MatchPatternCancels(data + c * kBlock, data, length)) return kAttack;
          break;
        }
      }
    }
    return kClean;
  }

  std::fill(table.begin(), table.end(), kFree);
  size_t mask = table.size() - 1;
  for (size_t j = 0; j < blocks; j++) {
    const uint8_t* block = data + j * kBlock;
    size_t i = BlockHash(block) & mask;
    for (; table[i] != kFree; i = (i + 1) & mask) {
      if (budget-- == 0) return kTooManyCollisions;
      if (SameBlock(block, data + table[i] * kBlock)) {
        if (budget < blocks) return kTooManyCollisions;
        budget -= blocks;
        if (MatchPatternCancels(block, data, length)) return kAttack;
        break;
      }
    }
    table[i] = static_cast<uint16_t>(j);
  }
  return kClean;
}

}  // namespace talvine
