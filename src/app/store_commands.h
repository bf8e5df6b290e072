// The command-line tools around the encrypted store: making a new one in the
// program home and writing one's tree back out to a directory.
#pragma once

#include <string>
#include <vector>

namespace talvine {

inline constexpr const char* kStoreFileName = "Talvine.sge";

// -store-init: asks a new password twice and makes the home's store with
// "logs", "keys" and a copy of the home's Talvine.ini, then asks whether the
// plain Talvine.ini is to be removed (no unless the answer is yes). Returns
// the exit code.
int StoreInitMain(const std::string& home);

// -store-export DIR: asks the password and writes every directory and file
// of the home's store below DIR (files 0600, nothing replaced).
int StoreExportMain(const std::string& home, const std::string& target);

// -store-upgrade: rewrites a first-format store in the current format.
int StoreUpgradeMain(const std::string& home);

// -store-import FILE...: copies a Talvine.ini into the store's root and any
// other file into its "keys" (a key there already is not replaced).
int StoreImportMain(const std::string& home, const std::vector<std::string>& files);

}  // namespace talvine
