// The one byte buffer of the SSH code: every wire encoding is written and
// read through it, and every length taken from the peer is checked against
// what is left before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/bn.h>

namespace talvine {

class SshBuffer {
 public:
  // Strings longer than this are refused when read (a hostile peer's length).
  static constexpr uint32_t kMaxStringLength = 0x40000;

  SshBuffer();
  ~SshBuffer();
  SshBuffer(const SshBuffer&) = delete;
  SshBuffer& operator=(const SshBuffer&) = delete;

  size_t Length() const { return end - offset; }
  const uint8_t* Data() const { return storage + offset; }
  uint8_t* MutableData() { return storage + offset; }

  // Forgets the contents; the storage stays (and is not wiped).
  void Clear() { offset = end = 0; }
  // Zero-fills the whole storage and forgets the contents.
  void Wipe();
  void Swap(SshBuffer& other);

  // Room for `n` more bytes at the end; the pointer is valid until the
  // next append.
  uint8_t* AppendSpace(size_t n);
  void Append(const void* data, size_t n);

  void Consume(size_t n);
  void ConsumeEnd(size_t n);

  // Raw reads; the pointer form gives access to the bytes without copying.
  void GetRaw(void* dst, size_t n);
  const uint8_t* GetRawPointer(size_t n);

  uint8_t GetByte();
  uint16_t GetUint16();
  uint32_t GetUint32();
  // A length-prefixed string, copied once.
  std::string GetString();
  // The same without copying; valid until the buffer changes.
  std::string_view GetStringView();
  // SSH1 integer: 16-bit bit count, then the magnitude.
  void GetBignum1(BIGNUM* value);
  // SSH2 mpint (two's complement, big-endian).
  void GetBignum2(BIGNUM* value);

  void PutByte(uint8_t value);
  void PutUint16(uint16_t value);
  void PutUint32(uint32_t value);
  void PutString(std::string_view text);
  void PutBytes(const void* data, size_t n);  // as a string
  void PutRaw(const void* data, size_t n);    // no length
  void PutBignum1(const BIGNUM* value);
  void PutBignum2(const BIGNUM* value);

 private:
  void Grow(size_t n);

  uint8_t* storage;
  size_t size;
  size_t offset = 0;
  size_t end = 0;
};

// Big-endian helpers for code that patches headers in place.
inline uint32_t PeekUint32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void PokeUint32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace talvine
