/*
 * Adapts a store file to std::streambuf. Reads refill a block-sized get area from ReadFile. Writes
 * collect in a block-sized put area, which goes to WriteFile when it is full, on sync, and in the
 * destructor before the file is closed.
 */
#include "store/encrypted_streambuf.h"

namespace talvine {

encrypted_streambuf::encrypted_streambuf(TEncryptedStore& store, const std::string& path)
    : store(store), file(store.OpenFile(path)) {
  setg(getArea, getArea, getArea);
  setp(putArea, putArea + sizeof putArea);
}

encrypted_streambuf::~encrypted_streambuf() {
  // A destructor cannot report a failure; a caller who must know flushes
  // first.
  try {
    FlushPut();
    store.CloseFile(file);
  } catch (...) {
  }
}

bool encrypted_streambuf::FlushPut() {
  if (pptr() > pbase()) store.WriteFile(file, pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(putArea, putArea + sizeof putArea);
  return true;
}

encrypted_streambuf::int_type encrypted_streambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // This runs only once the get area is used up. A read of 0 bytes is end of file.
  size_t got = store.ReadFile(file, getArea, sizeof getArea);
  if (got == 0) return traits_type::eof();
  setg(getArea, getArea, getArea + got);
  return traits_type::to_int_type(*gptr());
}

encrypted_streambuf::int_type encrypted_streambuf::overflow(int_type c) {
  // The full area is written out first, so the new character always has room.
  FlushPut();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int encrypted_streambuf::sync() {
  FlushPut();
  return 0;
}

}  // namespace talvine
