// Where the user's key files live. Plain files by default; when the program
// runs with its encrypted store open it installs a store that keeps the key
// files inside it, so that no private key lies in the clear on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/secure_bytes.h"

namespace talvine {

class SshKeyFileStore {
 public:
  virtual ~SshKeyFileStore() = default;
  virtual bool Exists(const std::string& path) = 0;
  // The file's bytes, at most `limit` of them; false when there is no file.
  virtual bool Read(const std::string& path, size_t limit, SshSecureBytes* out) = 0;
  // Replaces the file's contents; raises with the reason when it cannot.
  virtual void Write(const std::string& path, const uint8_t* data, size_t length) = 0;
  // The name a user is shown for the file the path stands for.
  virtual std::string ShownName(const std::string& path) = 0;
};

// Null while key files are the plain files their paths name. The store is
// the process's storage, installed once at start-up and left in place.
SshKeyFileStore* KeyFileStore();
void SetKeyFileStore(SshKeyFileStore* store);

// Existence through the installed store, else on disk.
bool KeyFileExists(const std::string& path);
// The file's bytes (at most `limit`) through the installed store, else from
// disk; false when it cannot be read.
bool ReadKeyFileBytes(const std::string& path, size_t limit, SshSecureBytes* out);

}  // namespace talvine
