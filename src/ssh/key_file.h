// Private key files: the SSH1 binary format (RSA1) and libcrypto's PEM forms
// (RSA and DSA), and public keys read from either or from ".pub" files.
#pragma once

#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

// Written with owner read/write permission only. False when refused (a
// short pass-phrase, said on standard output) or not written.
bool SaveKeyFile(const SshKey& key, const std::string& path, const std::string& passphrase,
                 const std::string& comment);
// Null when the file holds no key of the type or the pass-phrase is wrong.
SshKeyPtr LoadKeyFile(int type, const std::string& path, const std::string& passphrase, std::string* comment);
// Any private key file Talvine reads: SSH1, OpenSSH's own format or PEM.
SshKeyPtr LoadAnyPrivateKey(const std::string& path, const std::string& passphrase, std::string* comment = nullptr);
SshKeyPtr LoadPublicKey(const std::string& path, std::string* comment);
SshKeyPtr LoadSsh1PublicKey(const std::string& path, std::string* comment);

// The first 33 bytes of an SSH1 private key file.
extern const char kSsh1KeyFileMagic[33];

}  // namespace talvine
