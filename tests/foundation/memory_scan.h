// Whether a secret is still somewhere in this process's memory, for tests
// that check that every copy of a password was wiped.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace talvine::test {

// Whether any writable mapping of this process (heap, stacks, data of every
// library) holds `window` bytes of the secret in a row. A freed block
// loses its first bytes to the allocator's pointers, so windows of the
// secret are looked for rather than the whole of it.
inline bool MemoryHoldsPartOf(const char* secret, size_t window = 8) {
  std::ifstream maps("/proc/self/maps");
  std::string entry;
  while (std::getline(maps, entry)) {
    std::istringstream fields(entry);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const uintptr_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const uintptr_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    const auto* region = reinterpret_cast<const char*>(from);
    for (size_t at = 0; at + window <= std::strlen(secret); ++at)
      if (memmem(region, to - from, secret + at, window) != nullptr) return true;
  }
  return false;
}

}  // namespace talvine::test
