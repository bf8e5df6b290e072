// The SSH2 public key file format (RFC 4716) both ways, and the
// unencrypted SSH2 private key blob of other SSH2 implementations.
#pragma once

#include <cstdio>
#include <string>

#include "ssh/ssh_key.h"

namespace talvine {

// Prints the key in the SSH2 public key file format on standard output.
void KeygenExport(const SshKey& key, const std::string& user);

// Reads an SSH2 public key file or unencrypted private key file and prints
// the key as a key line or unencrypted PEM; the exit status.
int KeygenImportFile(const std::string& path);
// The same for a file already open.
int KeygenImportStream(FILE* in);

}  // namespace talvine
