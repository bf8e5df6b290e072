#include "crypto/crypto_init.h"

#include <mutex>

#include <openssl/provider.h>

#include "foundation/exception.h"

namespace talvine {

void SshCryptoInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading one provider explicitly turns off the implicit default one,
    // so both are named.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

EVP_CIPHER* FetchCipher(const char* name) {
  SshCryptoInit();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) RaiseError("The cryptographic library lacks the algorithm %s.", name);
  return cipher;
}

}  // namespace talvine
