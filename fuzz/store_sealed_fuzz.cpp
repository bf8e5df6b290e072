// The second store format opened on hostile files. The first input byte picks
// what the fuzzer controls:
//   0: the decrypted blocks; the target seals them under a store of its own
//      (known password), so the fuzzer works on headers, directories and
//      chains behind a valid seal;
//   1: the whole file as it stands (header parsing, the checksum, refused
//      seals);
//   2: the file's header, with the checksum made to fit, followed by the
//      target's sealed blocks (KDF parameters, version, cipher and the
//      wrapped key);
//   3: sealed blocks as in 0, then bytes of the input XORed into the file at
//      a position it names (a changed seal must never yield data).
// The store is then listed, its files read, written and extended, and
// directories made; every damage must end in a TException, never a crash, a
// hang or a read outside a block.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/crypto_init.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "store/encrypted_store.h"
#include "store_fuzz_steps.h"
#include "store/store_sealed_format.h"

using namespace talvine;

namespace {

constexpr const char* kPassword = "fuzz password";
constexpr size_t kMaxBlocks = 48;

// One store of the target's own, made once: its header and its sealer.
struct TOwnStore {
  TSealedHeader header{};
  std::unique_ptr<TStoreSealedFormat> format;
  TOwnStore() { format = TStoreSealedFormat::Create(kPassword, TStoreKdfCost{1, 1, 1}, kStoreAesGcm, header); }
};

TOwnStore& Own() {
  static TOwnStore own;
  return own;
}

std::string SealBlocks(const uint8_t* data, size_t size) {
  std::string out;
  std::vector<uint8_t> slot(kSealedSlotSize);
  const size_t blocks = std::min(kMaxBlocks, (size + kStoreBlockSize - 1) / kStoreBlockSize);
  for (size_t n = 0; n < blocks; n++) {
    TStoreBlock block;
    const size_t take = std::min<size_t>(kStoreBlockSize, size - n * kStoreBlockSize);
    memcpy(block.bytes.data(), data + n * kStoreBlockSize, take);
    // Sealed at its own position (the seal takes the number from the
    // block), whatever number the fuzzer wrote inside.
    block.Put64(kStoreOffNumber, n);
    Own().format->Seal(block, slot.data());
    out.append(reinterpret_cast<const char*>(slot.data()), slot.size());
  }
  return out;
}

std::string OwnHeader() { return std::string(Own().header.begin(), Own().header.end()); }

void WriteFileBytes(const std::string& bytes) {
  FILE* file = fopen(fuzz::ScratchStorePath().c_str(), "wb");
  if (file == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

bool BuildStore(const uint8_t* data, size_t size) {
  if (size < 1) return false;
  const uint8_t mode = data[0] % 4;
  data++;
  size--;
  switch (mode) {
    case 0:
      WriteFileBytes(OwnHeader() + SealBlocks(data, size));
      return true;
    case 1:
      // A header that asks scrypt for more than a little is left to the
      // bounds test; here it would only slow the fuzzer down.
      if (size >= 32 && (data[20] > 8 || data[24] > 8 || data[28] > 4)) return false;
      WriteFileBytes(std::string(reinterpret_cast<const char*>(data), size));
      return true;
    case 2: {
      if (size < kSealedHeaderSize) return false;
      std::string header(reinterpret_cast<const char*>(data), kSealedHeaderSize);
      // Keep the key derivation cheap: a fuzzer's time is better spent on
      // the checks than on scrypt (the bounds themselves are tested apart).
      if (static_cast<uint8_t>(header[20]) > 8 || header[21] || header[22] || header[23]) header[20] = 4;
      if (static_cast<uint8_t>(header[24]) > 8 || header[25] || header[26] || header[27]) header[24] = 1;
      if (static_cast<uint8_t>(header[28]) > 4 || header[29] || header[30] || header[31]) header[28] = 1;
      unsigned char sum[32];
      EVP_Digest(header.data(), 224, sum, nullptr, EVP_sha256(), nullptr);
      header.replace(224, 32, reinterpret_cast<const char*>(sum), 32);
      static const uint8_t kEmptyRoot[3 * kStoreBlockSize] = {};
      WriteFileBytes(header + SealBlocks(kEmptyRoot, sizeof kEmptyRoot));
      return true;
    }
    default: {
      // The last 12 bytes: a position (8) and four bytes to XOR there.
      if (size < 12) return false;
      const uint8_t* tail = data + size - 12;
      std::string file = OwnHeader() + SealBlocks(data, size - 12);
      uint64_t at = 0;
      memcpy(&at, tail, 8);
      for (int i = 0; i < 4 && !file.empty(); i++) file[(at + i) % file.size()] ^= static_cast<char>(tail[8 + i]);
      WriteFileBytes(file);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitStoreFuzzing();
  Own();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!BuildStore(data, size)) return 0;
  fuzz::OpenAndExerciseStore(kPassword);
  return 0;
}
