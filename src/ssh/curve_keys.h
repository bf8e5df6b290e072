// Ed25519 and ECDSA host keys: their blobs and signature checks, and the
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

int KeyVerifyModern(const SshKey& key, const std::string& algorithm, const uint8_t* signature,
                    size_t signatureLength, const uint8_t* data, size_t length);

}  // namespace talvine
