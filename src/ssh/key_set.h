// The keys one direction of an SSH2 connection switches to at NEWKEYS,
// prepared by the key exchange and handed to that connection's packet layer.
#pragma once

#include <string>

#include "crypto/cipher.h"
#include "foundation/secure_bytes.h"

namespace talvine {

enum class SshDirection { kReceive = 0, kSend = 1 };

struct SshKeySet {
  const SshCipherRow* cipher = nullptr;
  SshSecureBytes key;
  SshSecureBytes iv;
  std::string macName;  // empty: no MAC
  // As long as the key exchange made it (16 bytes with SSH_BUG_MAC_KEY16).
  SshSecureBytes macKey;
  bool zlib = false;
  bool zlibAfterAuth = false;  // "zlib@openssh.com": starts once the login succeeds
};

}  // namespace talvine
