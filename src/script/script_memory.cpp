/*
 * Counts the bytes a script engine holds against a fixed limit, and raises the error a script ends
 * with when that limit stops it.
 */
#include "script/script_memory.h"

#include "foundation/messages.h"

namespace talvine {

bool TScriptMemory::Resize(size_t old_size, size_t new_size) {
  if (new_size > old_size) {
    const size_t growth = new_size - old_size;
    // This is written so that used + growth is never computed and cannot overflow. Example with a
    // 64 MiB limit: 63 MiB used plus 2 MiB growth gives 63 > 62, so the growth is refused.
    if (growth > limit || used > limit - growth) {
      refused = true;
      return false;
    }
  }
  used = used - old_size + new_size;
  return true;
}

void RaiseScriptMemoryError(const TScriptMemory& memory, const char* description) {
  // Shifting by 20 reports the limit in whole MiB, so the default gives 64.
  RAISE_MSG(SCRIPT_ERROR_MEMORY, static_cast<int>(memory.Limit() >> 20), description ? description : "");
}

}  // namespace talvine
