// The first store format: 4096-byte blocks from the start of the file, block
// 0 encrypted under the password, the others under the data key it holds.
// Kept so that stores made before the second format still open.
#pragma once

#include <string>

#include "foundation/secure_bytes.h"
#include "store/store_format.h"

namespace talvine {

class TStoreCbcFormat : public TStoreFormat {
 public:
  explicit TStoreCbcFormat(const std::string& password) : password(password.begin(), password.end()) {}
  int Version() const override { return 1; }
  uint64_t DataOffset() const override { return 0; }
  size_t SlotSize() const override { return kStoreBlockSize; }
  void Unseal(uint64_t number, const uint8_t* slot, TStoreBlock& block) override;
  void Seal(const TStoreBlock& block, uint8_t* slot) override;
  void UseHeaderBlock(const TStoreBlock& header) override;

 private:
  SshSecureBytes password;
  std::string cipherName;
  SshSecureBytes dataKey;
};

}  // namespace talvine
