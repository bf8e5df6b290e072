// TERM = VTNT: after a short greeting the host sends pictures of its own
// console (rectangles of character and attribute cells and the cursor
// position) and takes keys back as whole 20-byte console input records.
#pragma once

#include <cstdint>
#include <vector>

#include "terminal/emulator.h"

namespace talvine {

class TVTNTEmulator : public TEmulator {
 public:
  static constexpr size_t kScreenHeaderSize = 30;
  static constexpr size_t kRegionHeaderSize = 12;
  // A region larger than this is read past, not painted, so that a host
  // cannot make us hold gigabytes.
  static constexpr size_t kMaxRegionBytes = 1024 * 1024;

  enum TPhase { kText = 0, kRegionHeader = 1, kRegionData = 2, kScreenHeader = 3 };

  TVTNTEmulator(TConsole& console, const THostConfig& options, int screen) : TEmulator(console, options, screen) {}

  void ProcessInput(const uint8_t* bytes, size_t length) override;
  void ProcessKey(const TInputRecord& record) override;

  TPhase Phase() const { return phase; }

 private:
  // Each returns the bytes it used from `data`, 0 when it must wait.
  size_t TakeText(const uint8_t* data, size_t length);
  size_t TakeScreenHeader(const uint8_t* data, size_t length);
  size_t TakeRegionHeader(const uint8_t* data, size_t length);
  size_t TakeRegionData(const uint8_t* data, size_t length);
  void PaintRegion(const uint8_t* cells);

  TPhase phase = kText;
  std::vector<uint8_t> pending;
  uint16_t size_x = 0, size_y = 0, left = 0, top = 0, right = 0, bottom = 0;
  size_t data_length = 0;
  size_t skipping = 0;  // bytes of an oversized region still to read past
  uint16_t cursor_x = 0, cursor_y = 0;
};

}  // namespace talvine
