// Making a new, empty store file.
#pragma once

#include <string>

#include "store/store_sealed_format.h"

namespace talvine {

// Creates `path` (mode 0600, never replacing a file) in the second format,
// holding block 0, the first bitmap block and an empty root directory.
void CreateStoreFile(const std::string& path, const std::string& password, const TStoreKdfCost& cost = {},
                     TStoreAead aead = kStoreAesGcm);

// The same in the first format: the data key is 32 random bytes written as
// hex; `cipher` encrypts every block but the header. Only stores made before
// the second format have it; kept to test reading and upgrading them.
void CreateFirstVersionStoreFile(const std::string& path, const std::string& password,
                                 const std::string& cipher = "aes256-cbc");

}  // namespace talvine
