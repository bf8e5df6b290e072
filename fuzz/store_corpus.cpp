// Writes the seeds of fuzz_store: stores made by the store itself, saved as
// their decrypted blocks; with a second directory also the whole-file and
// header seeds of fuzz_store_sealed (a store of the second format with a
// cheap key derivation). Usage: store_corpus DIR [SEALED_DIR]
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <openssl/crypto.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "store/encrypted_store.h"
#include "store/store_create.h"

using namespace talvine;

namespace {

void Save(const std::string& storePath, const std::string& seedPath) {
  TEncryptedStore store;
  store.Open(storePath, "fuzz password");
  struct stat info;
  stat(storePath.c_str(), &info);
  std::ofstream out(seedPath, std::ios::binary);
  for (uint64_t n = 0; n < static_cast<uint64_t>(info.st_size) / kStoreBlockSize; n++) {
    TStoreBlock block = store.ReadBlock(n);
    out.write(reinterpret_cast<const char*>(block.bytes.data()), kStoreBlockSize);
  }
}

// The path is joined as dir + "/" + name, so a file in the root is opened as "//Talvine.ini".
void AddFile(TEncryptedStore& store, const std::string& dir, const std::string& name, size_t length) {
  store.CreateFile(store.ResolveDirectory(dir), name);
  StoreFile file = store.OpenFile(dir + "/" + name);
  std::string text(length, 'x');
  store.WriteFile(file, text.data(), text.size());
  store.CloseFile(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // no clean-up for the leak check to misread
  LoadCatalogue("TAEng.lng");
  std::string dir = argv[1];
  std::string path = dir + "/store.tmp";
  try {
    // Seed 0 stays empty, seed 1 gets two directories and two files, and seed 2 adds 46 more
    // directories in the root.
    for (int seed = 0; seed < 3; seed++) {
      // Removing the file first means each seed starts from a new store and not from the previous
      // seed's file.
      remove(path.c_str());
      CreateFirstVersionStoreFile(path, "fuzz password");
      {
        TEncryptedStore store;
        store.Open(path, "fuzz password");
        if (seed >= 1) {
          store.MakeDirectories("/keys");
          store.MakeDirectories("/logs");
          AddFile(store, "/", "Talvine.ini", 300);
          AddFile(store, "/logs", "host.log", 9000);
        }
        if (seed == 2)
          for (int i = 0; i < 46; i++) store.MakeDirectory(kStoreRootBlock, "d" + std::to_string(i));
      }
      Save(path, dir + "/" + (seed == 0 ? "empty" : seed == 1 ? "config-and-log" : "two-directory-blocks"));
    }
    // The leading '\x01' and '\x02' are mode bytes for fuzz_store_sealed: modes 1 and 2 of data[0]
    // % 4, the whole file and the header only. The header seed is exactly kSealedHeaderSize bytes,
    // which mode 2 requires at least.
    if (argc == 3) {
      remove(path.c_str());
      CreateStoreFile(path, "fuzz password", TStoreKdfCost{4, 1, 1});
      {
        TEncryptedStore store;
        store.Open(path, "fuzz password");
        store.MakeDirectories("/keys");
        store.MakeDirectories("/logs");
        AddFile(store, "/", "Talvine.ini", 300);
        AddFile(store, "/logs", "host.log", 9000);
      }
      std::ifstream in(path, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string sealed = argv[2];
      std::ofstream(sealed + "/file-config-and-log", std::ios::binary) << '\x01' << file;
      std::ofstream(sealed + "/header", std::ios::binary) << '\x02' << file.substr(0, kSealedHeaderSize);
    }
  } catch (const TException& e) {
    // An exception returns 1 and leaves store.tmp behind. A wrong argument count returns 2.
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  remove(path.c_str());
  return 0;
}
