// Ed25519 and ECDSA keys: their blobs, signatures and checks, and the
// SHA-2 signatures of RSA keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/ssh_buffer.h"
#include "ssh/ssh_key.h"

namespace talvine {

// The type of a curve key name ("ssh-ed25519", "ecdsa-sha2-nistp256"...);
// kKeyUnspec for other names.
int CurveKeyTypeFromName(const std::string& name);
const char* CurveKeySshName(int type);
// Writes the blob after its name.
void CurveKeyPutBlob(const SshKey& key, SshBuffer& out);
// Reads the blob after its name; false when it holds no valid key.
bool CurveKeyFromBlob(SshKey& key, SshBuffer& in);

// Private curve keys: an Ed25519 key from its 32-byte seed, an ECDSA key
// from its public point and private scalar. False when they do not form a key.
bool CurveKeySetEd25519Private(SshKey& key, const uint8_t* seed, size_t seedLength);
bool CurveKeySetEcdsaPrivate(SshKey& key, const std::string& point, const BIGNUM* scalar);

// A signature blob of `algorithm` ("ssh-ed25519", "ecdsa-sha2-nistp256",
// "rsa-sha2-512", "rsa-sha2-256") over `data`; raises when the key cannot
// make it.
std::string KeySignModern(const SshKey& key, const std::string& algorithm, const uint8_t* data, size_t length);

int KeyVerifyModern(const SshKey& key, const std::string& algorithm, const uint8_t* signature,
                    size_t signatureLength, const uint8_t* data, size_t length);

}  // namespace talvine
