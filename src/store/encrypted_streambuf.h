// Standard streams over a file of the encrypted store.
#pragma once

#include <istream>
#include <streambuf>

#include "store/encrypted_store.h"

namespace talvine {

class encrypted_streambuf : public std::streambuf {
 public:
  encrypted_streambuf(TEncryptedStore& store, const std::string& path);
  ~encrypted_streambuf() override;

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool FlushPut();

  TEncryptedStore& store;
  StoreFile file;
  char getArea[kStoreBlockSize];
  char putArea[kStoreBlockSize];
};

// An input stream that owns its store stream buffer.
class iestream : public std::istream {
 public:
  iestream(TEncryptedStore& store, const std::string& path) : std::istream(nullptr), buffer(store, path) {
    rdbuf(&buffer);
  }

 private:
  encrypted_streambuf buffer;
};

}  // namespace talvine
