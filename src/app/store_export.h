// Writing a store's tree out to a directory of the host (-store-export).
#pragma once

#include <string>

#include "store/encrypted_store.h"

namespace talvine {

// Writes every directory and file of `store` below `target` (made when
// missing; files 0600, nothing there replaced). What it could not write (a
// file kept, a damaged part) is said on standard output with its reason;
// returns how many such things there were.
int ExportStoreTree(TEncryptedStore& store, const std::string& target);

}  // namespace talvine
