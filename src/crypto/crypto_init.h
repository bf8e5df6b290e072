// libcrypto set-up shared by the algorithm tables of SSH and the store.
#pragma once

#include <openssl/evp.h>

namespace talvine {

// Loads the default and legacy providers once per process (the legacy one
// carries DES, Blowfish, CAST5 and RC4). Safe to call from any thread.
void SshCryptoInit();

// The named libcrypto cipher or digest; raises when the library lacks it.
EVP_CIPHER* FetchCipher(const char* name);

}  // namespace talvine
