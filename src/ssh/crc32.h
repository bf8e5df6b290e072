// The CRC-32 of the SSH1 packet check bytes: the reflected 0xEDB88320
// polynomial started from 0 and without a final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

uint32_t SshCrc32(const uint8_t* data, size_t length);

}  // namespace talvine
