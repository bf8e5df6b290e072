// The KEMs of the hybrid key exchange methods as a table, and the server's
// half of such an exchange (for a test server built on the same primitives).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/secure_bytes.h"

namespace talvine {

struct SshHybridKem {
  const char* name;  // "sntrup761", "mlkem768"
  size_t publicKeyBytes, secretKeyBytes, ciphertextBytes;
  const char* digest;  // of the two secrets
  void (*keyPair)(uint8_t* publicKey, uint8_t* secretKey);
  // False when the public key is refused.
  bool (*encapsulate)(uint8_t* ciphertext, uint8_t* key, const uint8_t* publicKey);
  void (*decapsulate)(uint8_t* key, const uint8_t* ciphertext, const uint8_t* secretKey);
};
const SshHybridKem* FindHybridKem(const std::string& name);

// The server's reply to the client's value (KEM public key and X25519
// key): the ciphertext and its own X25519 key, and K as it is hashed.
// False when the client's value is refused.
bool KexHybridServerReply(const SshHybridKem& kem, const std::string& clientValue, std::string& reply,
                          SshSecureBytes& sharedSecret);

}  // namespace talvine
