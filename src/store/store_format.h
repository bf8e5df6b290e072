// How the blocks of a store file lie on disk and how each is sealed. The
// first version encrypts every block with CBC under a key from the
// password; the second derives the key with scrypt and seals every block
// with an AEAD, so a changed, moved or foreign block is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/store_block.h"

namespace talvine {

// No format's block takes more room than this in the file.
inline constexpr size_t kStoreMaxSlotSize = kStoreBlockSize + 64;

class TStoreFormat {
 public:
  virtual ~TStoreFormat() = default;
  virtual int Version() const = 0;
  // Where block 0 begins in the file and how many bytes each block takes.
  virtual uint64_t DataOffset() const = 0;
  virtual size_t SlotSize() const = 0;
  uint64_t SlotOffset(uint64_t number) const { return DataOffset() + number * SlotSize(); }
  // The block that the slot's bytes hold; raises when they are not a block
  // this store wrote at that number. Nothing of a refused slot is returned.
  virtual void Unseal(uint64_t number, const uint8_t* slot, TStoreBlock& block) = 0;
  virtual void Seal(const TStoreBlock& block, uint8_t* slot) = 0;
  // Block 0 as read at opening: the first version takes its data key from it.
  virtual void UseHeaderBlock(const TStoreBlock& header) = 0;
};

}  // namespace talvine
