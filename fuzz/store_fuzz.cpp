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

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/crypto_init.h"
#include "store/encrypted_store.h"

using namespace talvine;

namespace {

constexpr const char* kPassword = "fuzz password";
constexpr size_t kMaxBlocks = 64;

std::string StorePath() {
  static std::string path = [] {
    char name[] = "/tmp/talvine-store-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

size_t StoreBlocks() {
  struct stat info {};
  stat(StorePath().c_str(), &info);
  return static_cast<size_t>(info.st_size) / kStoreBlockSize;
}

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
  FILE* file = fopen(StorePath().c_str(), "wb");
  if (file == nullptr) abort();
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
}

// Lists a directory and reads its files; the depth bounds a tree whose
// entries lead back up.
void Walk(TEncryptedStore& store, uint64_t block, const std::string& path, int depth) {
  if (depth > 3) return;
  for (const TStoreEntry& entry : store.ListDirectory(block)) {
    std::string child = path + "/" + entry.name;
    try {
      if (entry.IsDirectory()) {
        Walk(store, store.ResolveDirectory(child), child, depth + 1);
      } else {
        StoreFile file = store.OpenFile(child);
        char buffer[3000];
        size_t total = 0;
        while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) {
          if (got > sizeof buffer) abort();
          total += got;
          if (total > (StoreBlocks() + 1) * kStorePayloadSize) abort();  // more data than blocks
        }
        StoreFile writer = store.OpenFile(child);
        std::string text(5000, 'w');
        store.WriteFile(writer, text.data(), text.size());
        store.CloseFile(writer);
      }
    } catch (const TException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libcrypto's clean-up at exit would strand the providers loaded for the
  // whole process, which the leak check then reports.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  SshCryptoInit();
  LoadCatalogue("TAEng.lng");
  SetMessageWidth(100000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteStore(data, size);
  TEncryptedStore store;
  try {
    store.Open(StorePath(), kPassword);
  } catch (const TException&) {
    return 0;
  }
  for (auto step : {0, 1, 2, 3}) {
    try {
      switch (step) {
        case 0:
          Walk(store, kStoreRootBlock, "", 0);
          break;
        case 1:
          store.MakeDirectories("/logs/today");
          store.ChangeDirectory("logs");
          break;
        case 2:
          store.CreateFile(store.ResolveDirectory("/logs"), "session.log");
          break;
        case 3: {
          StoreFile file = store.OpenFile("/logs/session.log");
          std::string text(9000, 'l');
          store.WriteFile(file, text.data(), text.size());
          store.CloseFile(file);
          break;
        }
      }
    } catch (const TException&) {
    }
  }
  return 0;
}
