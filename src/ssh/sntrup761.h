// Streamlined NTRU Prime 761 (the round-3 parameters p = 761, q = 4591,
// w = 286), the KEM of sntrup761x25519-sha512. Constant time wherever a
// secret is handled: no branch or table index depends on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace talvine {

constexpr size_t kSntrup761PublicKeyBytes = 1158;
constexpr size_t kSntrup761SecretKeyBytes = 1763;
constexpr size_t kSntrup761CiphertextBytes = 1039;
constexpr size_t kSntrup761SharedBytes = 32;

// Fills a buffer with random bytes. The KEM asks for each random
// polynomial's 4p bytes in one piece and then for the rejection value,
// the order of the published known-answer tests.
using KemRandom = std::function<void(uint8_t* out, size_t length)>;

void Sntrup761KeyPair(uint8_t* publicKey, uint8_t* secretKey, const KemRandom& random);
void Sntrup761Encapsulate(uint8_t* ciphertext, uint8_t* sharedKey, const uint8_t* publicKey,
                          const KemRandom& random);
// A ciphertext that does not check out gives a pseudo-random key (implicit
// rejection), never an error a peer could observe.
void Sntrup761Decapsulate(uint8_t* sharedKey, const uint8_t* ciphertext, const uint8_t* secretKey);

}  // namespace talvine
