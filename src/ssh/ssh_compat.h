// Server compatibility bits, chosen by the server's software version.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

enum : uint32_t {
  SSH_BUG_SIGBLOB = 0x1,
  SSH_BUG_USERAUTH_SERVICE = 0x2,
  SSH_BUG_MAC_KEY16 = 0x4,
  SSH_BUG_RAW_SESSION_ID = 0x10,
  SSH_BUG_RSA_MD5 = 0x2000,
};

// The flags of the first table row whose prefix starts `softwareVersion`.
uint32_t CompatFlagsFor(const std::string& softwareVersion);

}  // namespace talvine
