// OpenSSH-format private key files as a damaged or hostile file presents
// them: a key, "needs a pass-phrase" or an error, never a read outside the
// data. The first byte chooses the input's form: the file's text as it is,
// or the binary key structure, armoured here so that the fuzzer works on
// the fields rather than on base64.
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/key_encoding.h"
#include "ssh/openssh_key_file.h"
#include "ssh/ssh_key.h"

using namespace talvine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool binary = data[0] & 1;
  ++data;
  --size;
  std::string text;
  if (binary)
    text = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + Base64Encode(data, size) + "\n-----END OPENSSH PRIVATE KEY-----\n";
  else
    text.assign(reinterpret_cast<const char*>(data), size);
  try {
    SshKeyPtr key;
    std::string comment;
    // No pass-phrase: an encrypted file stops before its key derivation,
    // whose cost the file chooses; what follows decryption is the same
    // parser as for a plain file.
    if (LoadOpenSshKey(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "", &key, &comment) ==
        OpenSshKeyResult::kLoaded) {
      if (!key || !key->HasPrivate()) __builtin_trap();
      KeyToBlob(key.get());
    }
  } catch (const TException&) {
  }
  return 0;
}
