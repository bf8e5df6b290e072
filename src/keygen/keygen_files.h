// The key tool's files: private keys replaced atomically with owner-only
// permission, ".pub" lines, and reading a private key with its comment.
#pragma once

#include <string>

#include "keygen/keygen_lines.h"
#include "ssh/ssh_key.h"

namespace talvine {

// A key file named by -f, opened for reading its lines: from the encrypted
// store in storage mode, else from disk. Null (errno set) when missing.
KeygenFilePtr KeygenOpenKeyFile(const std::string& path);
// The key file's name as the user is shown it.
std::string KeygenShownPath(const std::string& path);

// The key of a public key text line, RSA1 first; the cursor is left after
// it. Null when the line holds no key.
SshKeyPtr KeygenReadKeyLine(const char*& cursor);
// True when the file itself (not its ".pub") holds a public key line.
bool KeygenIsPublicKeyFile(const std::string& path);

// kClassic: the SSH1 file for RSA1 keys, PEM for RSA and DSA keys.
enum class KeygenFormat { kClassic, kOpenSsh };

// True when the file is in OpenSSH's own format.
bool KeygenIsOpenSshFile(const std::string& path);

// Writes the key beside `path` and renames it over `path`, so a failure
// never leaves a half-written key and an old key is never opened for
// writing. False with the reason in `error`; a refused pass-phrase has
// been reported already.
bool KeygenSavePrivate(const SshKey& key, const std::string& path, const std::string& passphrase,
                       const std::string& comment, KeygenFormat format, std::string* error);

enum class KeygenPublicResult { kWritten, kNotOpened, kNotWritten };
// The ".pub" line: the key's text line, a blank and the comment (mode 0644).
KeygenPublicResult KeygenWritePublic(const SshKey& key, const std::string& path, const std::string& comment);

}  // namespace talvine
