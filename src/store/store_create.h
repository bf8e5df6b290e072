// Making a new, empty store file.
#pragma once

#include <string>

namespace talvine {

// Creates `path` (mode 0600, never replacing a file) holding block 0, the
// first bitmap block and an empty root directory. The data key is 32 random
// bytes written as hex; `cipher` encrypts every block but the header.
void CreateStoreFile(const std::string& path, const std::string& password, const std::string& cipher = "aes256-cbc");

}  // namespace talvine
