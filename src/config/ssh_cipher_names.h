// Names of the SSH cipher table rows, in row order; SSH_CIPHER stores the row.
// Kept here until the SSH code owns the table; its order must stay the same.
#pragma once

namespace talvine {

inline constexpr const char* kSshCipherNames[] = {
    "none",          "des",          "3des",           "blowfish",        "3des-cbc",
    "blowfish-cbc",  "cast128-cbc",  "arcfour",        "aes128-cbc",      "aes192-cbc",
    "aes256-cbc",    "rijndael128-cbc", "rijndael192-cbc", "rijndael256-cbc",
    "rijndael-cbc@lysator.liu.se", "aes128-ctr",  "aes192-ctr",     "aes256-ctr",
    "aes128-gcm@openssh.com",      "aes256-gcm@openssh.com",        "chacha20-poly1305@openssh.com",
};
inline constexpr int kSshCipherCount = sizeof kSshCipherNames / sizeof kSshCipherNames[0];

}  // namespace talvine
