// The user's key files inside the process's store: a key file's path names
// the file of the same last part in the store's "keys" directory, so keys
// are made, read and changed without ever lying in the clear on disk.
#pragma once

#include <string>

#include "crypto/key_file_store.h"

namespace talvine {

class TStoreKeyFiles : public SshKeyFileStore {
 public:
  bool Exists(const std::string& path) override;
  bool Read(const std::string& path, size_t limit, SshSecureBytes* out) override;
  void Write(const std::string& path, const uint8_t* data, size_t length) override;
  std::string ShownName(const std::string& path) override;
};

// "/keys/NAME" for a key file path whose last part is NAME.
std::string StoreKeyPath(const std::string& path);

// From now on every key file of the process is kept in the open store.
void UseStoreForKeyFiles();

}  // namespace talvine
