/*
 * Holds bytes in one heap block that is read from the front at `offset` and written at `end`, so
 * Length is end minus offset, and the consumed prefix stays until Grow compacts it or Clear resets
 * it. Every Put appends through AppendSpace, which calls Grow, and every Get takes its bytes
 * through GetRawPointer, which refuses to read past `end`. Integers are big-endian. Strings and
 * SSH2 mpints carry a 32-bit length, and SSH1 integers carry a 16-bit bit count. Storage that is
 * freed or replaced is cleansed first, since it may have held key material.
 */
#include "ssh/ssh_buffer.h"

#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

#include "foundation/messages.h"

namespace talvine {

namespace {

constexpr size_t kInitialSize = 4096;
constexpr size_t kGrowthSlack = 32768;

// Raises on a zero size and on a failed allocation instead of returning null, so callers never
// need to check the pointer.
uint8_t* Allocate(size_t n) {
  if (n == 0) RAISE_MSG(XMALLOC_ERROR_XMALLOC_ZERO);
  auto* p = new (std::nothrow) uint8_t[n];
  if (p == nullptr) RAISE_MSG(XMALLOC_ERROR_XMALLOC_OUT_OF_MEMORY, static_cast<int>(n));
  return p;
}

// Wraps a BIGNUM so it is freed (and cleared: it may be a private value)
// on every way out.
struct BignumHolder {
  BIGNUM* bn = BN_new();
  ~BignumHolder() { BN_clear_free(bn); }
};

}  // namespace

SshBuffer::SshBuffer() : storage(Allocate(kInitialSize)), size(kInitialSize) {}

SshBuffer::~SshBuffer() {
  OPENSSL_cleanse(storage, size);
  delete[] storage;
}

void SshBuffer::Wipe() {
  OPENSSL_cleanse(storage, size);
  Clear();
}

void SshBuffer::Swap(SshBuffer& other) {
  std::swap(storage, other.storage);
  std::swap(size, other.size);
  std::swap(offset, other.offset);
  std::swap(end, other.end);
}

void SshBuffer::Grow(size_t n) {
  // A fully read buffer restarts at the front, so it needs neither compaction nor growth to reuse
  // the space it has read.
  if (offset == end) offset = end = 0;
  // Example: with size 4096, offset 3000, end 4000 and n 200, 4200 >= 4096 and 3000 > 2048, so the
  // bytes move down (end becomes 1000) and the next check passes. With offset 0 the block would
  // instead grow to 4096 + 200 + 32768 = 37064.
  while (end + n >= size) {
    if (offset > size / 2) {
      // Compacting is cheaper than growing once half is consumed.
      std::memmove(storage, storage + offset, end - offset);
      end -= offset;
      offset = 0;
      continue;
    }
    size_t newSize = size + n + kGrowthSlack;
    if (newSize < size) RAISE_MSG(XMALLOC_ERROR_XREALLOC_OUT_OF_MEMORY);
    auto* p = new (std::nothrow) uint8_t[newSize];
    if (p == nullptr) RAISE_MSG(XMALLOC_ERROR_XREALLOC_OUT_OF_MEMORY);
    // The consumed prefix is copied too, so `offset` still points at the same byte in the new
    // block.
    std::memcpy(p, storage, end);
    OPENSSL_cleanse(storage, size);
    delete[] storage;
    storage = p;
    size = newSize;
  }
}

uint8_t* SshBuffer::AppendSpace(size_t n) {
  Grow(n);
  uint8_t* p = storage + end;
  end += n;
  return p;
}

void SshBuffer::Append(const void* data, size_t n) {
  if (n == 0) return;
  std::memcpy(AppendSpace(n), data, n);
}

void SshBuffer::Consume(size_t n) {
  if (n > Length()) RAISE_MSG(BUFFER_ERROR_UNDERFLOW_CONSUME);
  offset += n;
}

void SshBuffer::ConsumeEnd(size_t n) {
  if (n > Length()) RAISE_MSG(BUFFER_ERROR_UNDERFLOW_CONSUME_END);
  end -= n;
}

// Every reader comes through here, and the check runs before any pointer arithmetic. The returned
// pointer lasts only until an append moves the block.
const uint8_t* SshBuffer::GetRawPointer(size_t n) {
  if (n > Length())
    RAISE_MSG(BUFFER_ERROR_UNDERFLOW_GET, static_cast<int>(n), static_cast<int>(Length()));
  const uint8_t* p = storage + offset;
  offset += n;
  return p;
}

void SshBuffer::GetRaw(void* dst, size_t n) {
  const uint8_t* p = GetRawPointer(n);
  if (n) std::memcpy(dst, p, n);
}

uint8_t SshBuffer::GetByte() { return *GetRawPointer(1); }

// Example: the bytes 01 02 give 258.
uint16_t SshBuffer::GetUint16() {
  const uint8_t* p = GetRawPointer(2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t SshBuffer::GetUint32() { return PeekUint32(GetRawPointer(4)); }

std::string_view SshBuffer::GetStringView() {
  uint32_t length = GetUint32();
  // The cap is checked before the remaining-length check, so an oversized claimed length raises
  // its own error even when few bytes are left.
  if (length > kMaxStringLength) RAISE_MSG(BUFFER_ERROR_BAD_LEN, length);
  const uint8_t* p = GetRawPointer(length);
  return {reinterpret_cast<const char*>(p), length};
}

std::string SshBuffer::GetString() { return std::string(GetStringView()); }

void SshBuffer::GetBignum1(BIGNUM* value) {
  unsigned bits = GetUint16();
  // Example: a count of 9 bits takes (9 + 7) / 8 = 2 bytes.
  size_t bytes = (bits + 7) / 8;
  if (bytes > Length()) RAISE_MSG(BUFFER_ERROR_GET_BIGNUM);
  BN_bin2bn(GetRawPointer(bytes), static_cast<int>(bytes), value);
}

void SshBuffer::GetBignum2(BIGNUM* value) {
  std::string_view bytes = GetStringView();
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  BN_bin2bn(p, static_cast<int>(bytes.size()), value);
  // Example: the single byte FF reads as 255, then 255 - 256 gives -1.
  if (!bytes.empty() && (p[0] & 0x80)) {
    // Two's complement: subtract 2^(8 * length).
    BignumHolder power;
    BN_set_bit(power.bn, static_cast<int>(bytes.size() * 8));
    BN_sub(value, value, power.bn);
  }
}

void SshBuffer::PutByte(uint8_t value) { *AppendSpace(1) = value; }

void SshBuffer::PutUint16(uint16_t value) {
  uint8_t* p = AppendSpace(2);
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}

void SshBuffer::PutUint32(uint32_t value) { PokeUint32(AppendSpace(4), value); }

void SshBuffer::PutBytes(const void* data, size_t n) {
  PutUint32(static_cast<uint32_t>(n));
  Append(data, n);
}

void SshBuffer::PutString(std::string_view text) { PutBytes(text.data(), text.size()); }

void SshBuffer::PutRaw(const void* data, size_t n) { Append(data, n); }

void SshBuffer::PutBignum1(const BIGNUM* value) {
  int bits = BN_num_bits(value);
  // The bit count must fit the 16-bit field. A zero value gives a zero count and no magnitude
  // bytes.
  if (BN_is_negative(value) || bits > 0xFFFF) RAISE_MSG(BUFFER_ERROR_PUT_BIGNUM);
  int bytes = (bits + 7) / 8;
  PutUint16(static_cast<uint16_t>(bits));
  uint8_t* p = AppendSpace(bytes);
  if (BN_bn2binpad(value, p, bytes) != bytes) RAISE_MSG(BUFFER_ERROR_PUT_BIGNUM);
}

void SshBuffer::PutBignum2(const BIGNUM* value) {
  // Zero is the empty mpint: length 0 and no bytes.
  if (BN_is_zero(value)) {
    PutUint32(0);
    return;
  }
  BignumHolder encoded;
  int bytes;
  if (!BN_is_negative(value)) {
    bytes = BN_num_bytes(value);
    // A set top bit would read as negative: lead with a zero byte.
    if (BN_is_bit_set(value, bytes * 8 - 1)) bytes++;
    BN_copy(encoded.bn, value);
  } else {
    // The smallest width whose range reaches down to the value, then
    // value + 2^(8 * width).
    BignumHolder magnitude;
    BN_copy(magnitude.bn, value);
    BN_set_negative(magnitude.bn, 0);
    bytes = BN_num_bytes(magnitude.bn);
    BignumHolder half;
    BN_set_bit(half.bn, bytes * 8 - 1);
    // Example: -128 has magnitude 128, which equals 2^7, so one byte holds 256 - 128 = 80. For
    // -129 the magnitude exceeds 2^7, so it takes two bytes, FF 7F.
    if (BN_cmp(magnitude.bn, half.bn) > 0) bytes++;
    BignumHolder power;
    BN_set_bit(power.bn, bytes * 8);
    BN_add(encoded.bn, value, power.bn);
  }
  PutUint32(static_cast<uint32_t>(bytes));
  uint8_t* p = AppendSpace(bytes);
  if (BN_bn2binpad(encoded.bn, p, bytes) != bytes) RAISE_MSG(BUFFER_ERROR_PUT_BIGNUM);
}

}  // namespace talvine
