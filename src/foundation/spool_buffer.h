// A first-in first-out byte queue that keeps up to a limit in memory and
// lets the rest wait in an unlinked temporary file, so that a huge paste or
// upload costs disk, not memory, while the peer cannot take it yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace talvine {

class TSpoolBuffer {
 public:
  static constexpr size_t kNoSpill = std::numeric_limits<size_t>::max();
  static constexpr size_t kChunk = 65536;

  // Bytes beyond `memoryLimit` go to the file (kNoSpill: never).
  explicit TSpoolBuffer(size_t memoryLimit = kNoSpill) : memoryLimit(memoryLimit) {}
  ~TSpoolBuffer();
  TSpoolBuffer(const TSpoolBuffer&) = delete;
  TSpoolBuffer& operator=(const TSpoolBuffer&) = delete;

  // Raises TException when the file cannot be written.
  void Append(const uint8_t* data, size_t length);
  // Moves up to `size` bytes from the front to `out`; their count.
  size_t Take(uint8_t* out, size_t size);
  size_t Size() const { return memoryBytes + fileBytes; }
  bool Empty() const { return Size() == 0; }
  size_t MemoryBytes() const { return memoryBytes; }
  void Clear();

 private:
  void AppendToMemory(const uint8_t* data, size_t length);
  void AppendToFile(const uint8_t* data, size_t length);
  // Brings the file's oldest bytes into memory once memory has run dry.
  void Refill();

  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t head = 0;  // bytes before it were taken
  };
  size_t memoryLimit;
  std::deque<Chunk> chunks;
  size_t memoryBytes = 0;
  int fd = -1;
  uint64_t readOffset = 0, writeOffset = 0;
  size_t fileBytes = 0;
};

}  // namespace talvine
