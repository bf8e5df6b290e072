// Writes private keys in OpenSSH's own format ("openssh-key-v1"), the one
// ssh-keygen writes by default and the only one it reads Ed25519 keys from.
#pragma once

#include <string>

#include "foundation/secure_bytes.h"
#include "ssh/ssh_key.h"

namespace talvine {

// The armoured file text. With a pass-phrase the private section is
// encrypted with aes256-ctr under a key from the bcrypt KDF (16 rounds and
// a fresh 16-byte salt, as ssh-keygen does). Raises when the key has no
// private half or a type the format cannot hold.
SshSecureBytes OpenSshKeyText(const SshKey& key, const std::string& passphrase, const std::string& comment);

}  // namespace talvine
