// OpenSSH's own private key format ("openssh-key-v1"): unencrypted, or
// encrypted with a key from the bcrypt KDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

bool IsOpenSshKeyText(const uint8_t* bytes, size_t length);

enum class OpenSshKeyResult { kLoaded, kNeedPassphrase, kWrongPassphrase };

// Reads the first key of the file's text. Raises on a malformed file or an
// unknown cipher, KDF or key type; a missing or wrong pass-phrase is a result.
OpenSshKeyResult LoadOpenSshKey(const uint8_t* text, size_t length, const std::string& passphrase, SshKeyPtr* key,
                                std::string* comment);

}  // namespace talvine
