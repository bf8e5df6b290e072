/*
 * Builds two 256-entry lookup tables at compile time and uses them to advance the ZModem checksums
 * one byte at a time. The update functions only step a running value, so the caller picks the
 * start value and any final complement, and one checksum can be fed across several calls.
 */
#include "zmodem/zmodem_crc.h"

#include <array>

namespace talvine {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // The index sits in the high byte, so each shift tests the bit that leaves the top. For i = 1
    // the entry comes out as 0x1021, the polynomial itself.
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    // In the reflected form the low bit is tested and the value shifts right. For i = 1 the entry
    // is 0x77073096.
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();

}  // namespace

uint16_t ZModemCrc16Update(uint16_t crc, uint8_t byte) {
  // The top byte of the running value, mixed with the new byte, picks the entry. The shift on int
  // and the cast back drop the bits above 16.
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t ZModemCrc16(const uint8_t* data, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i) crc = ZModemCrc16Update(crc, data[i]);
  return crc;
}

uint32_t ZModemCrc32Update(uint32_t crc, uint8_t byte) { return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

uint32_t ZModemCrc32Update(uint32_t crc, const uint8_t* data, size_t length) {
  // This is the same step as the single-byte overload, repeated over the buffer.
  for (size_t i = 0; i < length; ++i) crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace talvine
