// Moving a store's tree into a store of the current format.
#pragma once

#include <string>

#include "store/encrypted_store.h"
#include "store/store_sealed_format.h"

namespace talvine {

// Copies every directory and file below the root of `from` into the root of
// `to` (names already in `to` are refused). Damage in `from` raises.
void CopyStoreTree(TEncryptedStore& from, TEncryptedStore& to);

// The file an upgrade of `path` is written to before it replaces `path`.
std::string UpgradeFileBeside(const std::string& path);

// Rewrites the first-format store at `path` in the second format with the
// same password: written whole beside it, flushed to disk and only then
// renamed over it, so a failure at any point leaves the old store as it was.
void UpgradeStoreFile(const std::string& path, const std::string& password, const TStoreKdfCost& cost = {});

}  // namespace talvine
