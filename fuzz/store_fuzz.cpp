// The encrypted store opened on hostile files. The input is the store's
// decrypted blocks (the target encrypts them: block 0 with the known password,
// the others with the cipher and data key that block 0 names), so the fuzzer
// works on the fields rather than on ciphertext. The store is then listed,
// its files read, written and extended, and directories made; every damage
// must end in a TException, never a crash, a hang or a read outside a block.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "crypto/crypto_init.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "store/encrypted_store.h"
#include "store_fuzz_steps.h"

using namespace talvine;

namespace {

constexpr const char* kPassword = "fuzz password";
constexpr size_t kMaxBlocks = 64;

void WriteStore(const uint8_t* data, size_t size) {
  size_t blocks = std::min(kMaxBlocks, (size + kStoreBlockSize - 1) / kStoreBlockSize);
  std::string out;
  std::string cipher = "aes256-cbc";
  SshSecureBytes dataKey = {'k'};
  SshSecureBytes password(kPassword, kPassword + strlen(kPassword));
  for (size_t n = 0; n < blocks; n++) {
    TStoreBlock block;
    size_t take = std::min<size_t>(kStoreBlockSize, size - n * kStoreBlockSize);
    memcpy(block.bytes.data(), data + n * kStoreBlockSize, take);
    if (n == 0) {
      std::string name, key;
      if (ReadStoreText(block.bytes.data() + kStoreOffCipher, kStoreCipherNameSize, name) && IsStoreBlockCipher(name))
        cipher = name;
      if (ReadStoreText(block.bytes.data() + kStoreOffDataKey, kStoreBlockSize - kStoreOffDataKey, key))
        dataKey.assign(key.begin(), key.end());
      StoreCryptBlock("aes256-cbc", password, block.bytes.data(), true);
    } else {
      StoreCryptBlock(cipher, dataKey, block.bytes.data(), true);
    }
    out.append(reinterpret_cast<const char*>(block.bytes.data()), kStoreBlockSize);
  }
  // A truncated last block stays truncated.
  if (size % kStoreBlockSize != 0 && blocks < kMaxBlocks) out.resize(out.size() - (kStoreBlockSize - size % kStoreBlockSize));
  FILE* file = fopen(fuzz::ScratchStorePath().c_str(), "wb");
  if (file == nullptr) abort();
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitStoreFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteStore(data, size);
  fuzz::OpenAndExerciseStore(kPassword);
  return 0;
}
