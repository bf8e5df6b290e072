// Making new key pairs, with a progress character per step of libcrypto's
// search for primes.
#pragma once

#include "ssh/ssh_key.h"

namespace talvine {

// RSA1, RSA, DSA of `bits`; Ed25519 (bits ignored) and ECDSA on the curve
// its type names. Progress goes to standard output unless `quiet`.
SshKeyPtr KeyGenerate(int type, int bits, bool quiet);

}  // namespace talvine
