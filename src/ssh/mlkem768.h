// ML-KEM-768 (FIPS 203), the KEM of mlkem768x25519-sha256. Constant time
// wherever a secret is handled. The deterministic forms take the random
// inputs of FIPS 203 (d and z for the key pair, m for encapsulation).
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

constexpr size_t kMlkem768PublicKeyBytes = 1184;
constexpr size_t kMlkem768SecretKeyBytes = 2400;
constexpr size_t kMlkem768CiphertextBytes = 1088;
constexpr size_t kMlkem768SharedBytes = 32;

void Mlkem768KeyPair(uint8_t* publicKey, uint8_t* secretKey, const uint8_t d[32], const uint8_t z[32]);
// False when the public key fails the modulus check (a coefficient of q or more).
bool Mlkem768Encapsulate(uint8_t* ciphertext, uint8_t* sharedKey, const uint8_t* publicKey, const uint8_t m[32]);
// A ciphertext that does not check out gives the implicit-rejection key.
void Mlkem768Decapsulate(uint8_t* sharedKey, const uint8_t* ciphertext, const uint8_t* secretKey);

}  // namespace talvine
