// The random byte generator for padding, cookies and keys. Process-wide:
// every connection's threads draw from it, one draw at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

uint32_t RandomUint32();
void RandomStir();
// Fills `length` bytes, a fresh RandomUint32 for every four, lowest byte first.
void RandomBytes(void* buffer, size_t length);

}  // namespace talvine
