// The one store of the process: open only in storage mode, where the
// session logs live inside it instead of in the clear in the home.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/secure_bytes.h"
#include "store/encrypted_store.h"

namespace talvine {

TEncryptedStore& ProcessStore();

// In storage mode, appends to the store file "/logs/NAME" for a log file
// path whose last part is NAME, making the file when missing, and returns
// true (also when the store refuses the write: a log never falls back to a
// file in the clear). Outside storage mode returns false.
bool AppendToStoreLog(const std::string& logFile, const void* data, size_t count);

// The last part of a host path, as the name of a file kept in one of the
// store's directories; empty when the path names no file.
std::string StoreFileName(const std::string& hostPath);

// Replaces the contents of the store file at the absolute `path`, making it
// in its directory when missing. Raises when the store refuses.
void ReplaceStoreFile(const std::string& path, const void* data, size_t count);

// The bytes (at most `limit`) of the store file at the absolute `path`;
// false when there is no such file.
bool ReadStoreFile(const std::string& path, size_t limit, SshSecureBytes* out);

}  // namespace talvine
