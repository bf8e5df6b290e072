// Replies of a hostile SSH agent (without the length in front, which the
// client bounds before it reads): the identities answer with each key blob
// decoded as the login does, and the signature response. Each is parsed or
// raises; nothing is read outside the reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/ssh_agent.h"
#include "ssh/ssh_key.h"

using namespace talvine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    for (const AgentIdentity& identity : AgentParseIdentities(data, size)) {
      try {
        SshKeyPtr key = KeyFromBlob(reinterpret_cast<const uint8_t*>(identity.blob.data()), identity.blob.size());
      } catch (const TException&) {
      }
    }
  } catch (const TException&) {
  }
  try {
    const std::string signature = AgentParseSignResponse(data, size);
    if (signature.size() > size) __builtin_trap();
  } catch (const TException&) {
  }
  return 0;
}
