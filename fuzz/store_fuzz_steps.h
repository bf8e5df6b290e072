// What both store fuzz targets do with a store that opened: its tree listed
// and every file read, rewritten and extended, then "/logs/today" and a log
// file made and written. Every damage must end in a TException, never a
// crash, a hang or a read outside a block.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <openssl/crypto.h>

#include "crypto/crypto_init.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "store/encrypted_store.h"

namespace talvine::fuzz {

// Once per process, before the first input.
inline void InitStoreFuzzing() {
  // libcrypto's clean-up at exit would strand the providers loaded for the
  // whole process, which the leak check then reports.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  SshCryptoInit();
  LoadCatalogue("TAEng.lng");
  SetMessageWidth(100000);
}

// The scratch file each input is written to, made once per process.
inline const std::string& ScratchStorePath() {
  static const std::string path = [] {
    char name[] = "/tmp/talvine-store-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

// Lists a directory and reads its files; the depth bounds a tree whose
// entries lead back up.
inline void WalkStore(TEncryptedStore& store, uint64_t block, const std::string& path, int depth) {
  if (depth > 3) return;
  for (const TStoreEntry& entry : store.ListDirectory(block)) {
    std::string child = path + "/" + entry.name;
    try {
      if (entry.IsDirectory()) {
        WalkStore(store, store.ResolveDirectory(child), child, depth + 1);
      } else {
        StoreFile file = store.OpenFile(child);
        char buffer[3000];
        size_t total = 0;
        while (size_t got = store.ReadFile(file, buffer, sizeof buffer)) {
          if (got > sizeof buffer) abort();
          total += got;
          if (total > (store.BlockCount() + 1) * kStorePayloadSize) abort();  // more data than blocks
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

inline void ExerciseStore(TEncryptedStore& store) {
  for (auto step : {0, 1, 2, 3}) {
    try {
      switch (step) {
        case 0:
          WalkStore(store, kStoreRootBlock, "", 0);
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
}

// Opens the scratch store; one that opens is exercised.
inline void OpenAndExerciseStore(const char* password) {
  TEncryptedStore store;
  try {
    store.Open(ScratchStorePath(), password);
  } catch (const TException&) {
    return;
  }
  ExerciseStore(store);
}

}  // namespace talvine::fuzz
