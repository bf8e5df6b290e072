// The algorithm engines behind the rows of the cipher table.
#pragma once

#include <memory>

#include "crypto/cipher.h"

namespace talvine {

std::unique_ptr<SshCipherEngine> MakeNoneEngine(const SshCipherRow& row);
// A libcrypto CBC or stream cipher keyed with the row's key length.
std::unique_ptr<SshCipherEngine> MakeEvpEngine(const SshCipherRow& row);
// Blowfish takes the whole key it is given (SSH1 session keys are 32 bytes).
std::unique_ptr<SshCipherEngine> MakeBlowfishEngine(const SshCipherRow& row);
// SSH1 Blowfish: every 32-bit word byte-swapped around the CBC pass.
std::unique_ptr<SshCipherEngine> MakeSsh1BlowfishEngine(const SshCipherRow& row);
// SSH1 triple DES: three DES-CBC passes with their own chaining.
std::unique_ptr<SshCipherEngine> MakeSsh1TripleDesEngine(const SshCipherRow& row);

// aes*-gcm@openssh.com: the length field is additional data, the IV's last
// eight bytes count packets.
std::unique_ptr<SshCipherEngine> MakeGcmEngine(const SshCipherRow& row);
// chacha20-poly1305@openssh.com: the second key half hides the length, the
// first the payload; the sequence number is the nonce.
std::unique_ptr<SshCipherEngine> MakeChachaPolyEngine(const SshCipherRow& row);

}  // namespace talvine
