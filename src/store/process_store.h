// The one store of the process: open only in storage mode, where the
// session logs live inside it instead of in the clear in the home.
#pragma once

#include <cstddef>
#include <string>

#include "store/encrypted_store.h"

namespace talvine {

TEncryptedStore& ProcessStore();

// In storage mode, appends to the store file "/logs/NAME" for a log file
// path whose last part is NAME, making the file when missing, and returns
// true (also when the store refuses the write: a log never falls back to a
// file in the clear). Outside storage mode returns false.
bool AppendToStoreLog(const std::string& logFile, const void* data, size_t count);

}  // namespace talvine
