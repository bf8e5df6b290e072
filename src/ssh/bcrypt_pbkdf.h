// The bcrypt-based key derivation OpenSSH uses for its own private key
// files: SHA-512 feeding Blowfish's expensive key schedule, its output
// spread over the key so that every round counts for every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

// False when the arguments are out of range (no rounds, an empty salt, a
// key longer than 1024 bytes).
bool BcryptPbkdf(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                 uint8_t* key, size_t keyLength, unsigned rounds);

}  // namespace talvine
