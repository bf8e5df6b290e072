// What one script engine may allocate. Each engine's allocator asks here
// before it grows a block; past the limit the allocation fails, the engine
// raises its own out-of-memory error, and the script's error says why.
#pragma once

#include <cstddef>

namespace talvine {

class TScriptMemory {
 public:
  // Ample for any login script; far below what would trouble the machine.
  static constexpr size_t kLimit = 64u << 20;

  explicit TScriptMemory(size_t limit = kLimit) : limit(limit) {}

  // A block of `old_size` bytes (0: a new one) is to hold `new_size`:
  // true when it may, and then it is counted so. Shrinking always may.
  bool Resize(size_t old_size, size_t new_size);
  // The block is gone.
  void Release(size_t size) { used -= size < used ? size : used; }

  size_t Used() const { return used; }
  size_t Limit() const { return limit; }
  // An allocation has been refused since the engine started.
  bool LimitReached() const { return refused; }

 private:
  const size_t limit;
  size_t used = 0;
  bool refused = false;
};

// The error a script that passed the limit ends with: the engine's own
// words after the reason.
[[noreturn]] void RaiseScriptMemoryError(const TScriptMemory& memory, const char* description);

}  // namespace talvine
