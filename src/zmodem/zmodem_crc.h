// The two checksums of ZModem frames: the XMODEM CRC-16 (polynomial 0x1021,
// initial 0) and the CRC-32 of Ethernet (reflected 0xEDB88320, initial all
// ones, complemented at the end).
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

uint16_t ZModemCrc16Update(uint16_t crc, uint8_t byte);
uint16_t ZModemCrc16(const uint8_t* data, size_t length, uint16_t crc = 0);

// Running value before the final complement; start with 0xFFFFFFFF.
uint32_t ZModemCrc32Update(uint32_t crc, uint8_t byte);
uint32_t ZModemCrc32Update(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace talvine
