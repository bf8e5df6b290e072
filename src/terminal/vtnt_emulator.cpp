/*
 * Turns the VTNT host stream into console drawing, and turns console input into bytes for the
 * host. ProcessInput appends each read to `pending` and passes the unread rest to the Take method
 * of the current phase. Each Take method returns the bytes it used and may change the phase, so a
 * header or region split across reads waits in `pending`. Text runs until the first screen header;
 * after that, headers and region data alternate, and PaintRegion draws each region cell by cell.
 * ProcessKey sends single characters during text and whole records afterwards.
 */
#include "terminal/vtnt_emulator.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "platform/codepage.h"

namespace talvine {

namespace {

// Two bytes, low byte first: 0x34 0x12 gives 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A console character as one byte of the console's code page; what the
// code page lacks shows as '?'.
uint8_t CellByte(uint16_t unit) {
  uint8_t b = '?';
  if (unit < 0x80) return static_cast<uint8_t>(unit);
  // A lone surrogate half has no code page byte.
  if (unit >= 0xD800 && unit <= 0xDFFF) return b;
  TCodePage::FromEnvironment().FromUnicode(unit, b);
  return b;
}

}  // namespace

void TVTNTEmulator::ProcessInput(const uint8_t* bytes, size_t length) {
  pending.insert(pending.end(), bytes, bytes + length);
  size_t p = 0;
  for (;;) {
    size_t used = 0;
    const TPhase before = phase;
    switch (phase) {
      case kText: used = TakeText(pending.data() + p, pending.size() - p); break;
      case kScreenHeader: used = TakeScreenHeader(pending.data() + p, pending.size() - p); break;
      case kRegionHeader: used = TakeRegionHeader(pending.data() + p, pending.size() - p); break;
      case kRegionData: used = TakeRegionData(pending.data() + p, pending.size() - p); break;
    }
    // A handler that used nothing but changed phase gets another turn, as TakeText does when a
    // header starts at its first byte; the loop ends only when there is no progress at all.
    if (used == 0 && phase == before) break;
    p += used;
  }
  // Only the consumed bytes are dropped; an incomplete header or region stays at the front for the
  // next read.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(p));
}

// The binary stream starts with a byte followed by 0 (a screen header's
// width); the last byte waits for the next read to tell which it is.
size_t TVTNTEmulator::TakeText(const uint8_t* data, size_t length) {
  // n stops at the byte followed by a 0, or at the last byte: for "ab" then 0x50 0x00, n is 2 and
  // the header starts at 0x50.
  size_t n = 0;
  while (n + 1 < length && data[n + 1] != 0) ++n;
  if (n > 0) {
    console.BeginUpdate(screen);
    TConsoleScreen& target = console.Screen(screen);
    for (size_t i = 0; i < n; ++i) target.PutChar(data[i]);
    console.UpdateScreen(screen);
  }
  // A 0 was found, so data[n] begins the screen header.
  if (n + 1 < length) phase = kScreenHeader;
  return n;
}

size_t TVTNTEmulator::TakeScreenHeader(const uint8_t* data, size_t length) {
  if (length < kScreenHeaderSize) return 0;
  // Only the cursor position, at offsets 4 and 6, is taken from the header; its other bytes are
  // passed over.
  cursor_x = Word(data + 4);
  cursor_y = Word(data + 6);
  console.BeginUpdate(screen);
  console.Screen(screen).GotoXY(cursor_x, cursor_y);
  console.UpdateScreen(screen);
  phase = kRegionHeader;
  return kScreenHeaderSize;
}

size_t TVTNTEmulator::TakeRegionHeader(const uint8_t* data, size_t length) {
  if (length < kRegionHeaderSize) return 0;
  size_x = Word(data);
  size_y = Word(data + 2);
  left = Word(data + 4);
  top = Word(data + 6);
  right = Word(data + 8);
  bottom = Word(data + 10);
  // A region of size 0 by 0 carries no data, and the next screen header follows it.
  if (size_x == 0 && size_y == 0) {
    phase = kScreenHeader;
    return kRegionHeaderSize;
  }
  // An inverted rectangle carries no cells.
  const size_t columns = right >= left ? size_t(right - left) + 1 : 0;
  const size_t rows = bottom >= top ? size_t(bottom - top) + 1 : 0;
  // Each cell is four bytes, character word then attribute word: columns 0 to 79 and rows 0 to 24
  // give 80 * 25 * 4 = 8000 bytes.
  data_length = columns * rows * 4;
  // TakeRegionData counts an oversized region down across as many reads as it takes and never
  // stores it whole.
  skipping = data_length > kMaxRegionBytes ? data_length : 0;
  phase = kRegionData;
  return kRegionHeaderSize;
}

size_t TVTNTEmulator::TakeRegionData(const uint8_t* data, size_t length) {
  if (skipping > 0) {
    const size_t used = std::min(skipping, length);
    skipping -= used;
    if (skipping == 0) phase = kScreenHeader;
    return used;
  }
  // A region is painted only once all its bytes are in `pending`.
  if (length < data_length) return 0;
  if (data_length > 0) PaintRegion(data);
  phase = kScreenHeader;
  return data_length;
}

void TVTNTEmulator::PaintRegion(const uint8_t* cells) {
  // The header's size may claim more cells than its rectangle carries.
  const size_t available = data_length / 4;
  const size_t count = std::min<size_t>(size_t(size_x) * size_y, available);
  {
    // The console lock is taken first, then the screen's, and both are held for the whole region.
    TLockGuard console_guard(console.lock);
    console.BeginUpdate(screen);
    TConsoleScreen& target = console.Screen(screen);
    TLockGuard screen_guard(target.lock);
    const auto [width, height] = target.GetSize();
    int x = left, y = top;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* cell = cells + 4 * i;
      // Cells beyond the screen size are skipped but still advance the position, so later cells
      // keep their places in the rectangle.
      if (x < width && y < height) {
        target.GotoXY(x, y);
        target.SetAttribute(Word(cell + 2));
        uint8_t b = CellByte(Word(cell));
        if (b == 7) b = 0;
        target.PutChar(b);
      }
      // The wrap happens at the rectangle's right column, not at the screen's width.
      if (++x > right) {
        x = left;
        ++y;
      }
    }
    // Each PutChar moved the cursor, so the screen header's position is restored.
    target.GotoXY(cursor_x, cursor_y);
  }
  console.UpdateScreen(screen);
}

void TVTNTEmulator::ProcessKey(const TInputRecord& record) {
  // Before the first screen header, keys go as single characters; key-up events and keys without a
  // character send nothing.
  if (phase == kText) {
    if (record.event_type == KEY_EVENT && record.event.key.key_down && record.event.key.ascii_char)
      Append(&record.event.key.ascii_char, 1);
    return;
  }
  uint8_t bytes[kWindowsInputRecordSize];
  // In the binary phases, the first kWindowsInputRecordSize bytes of the record are sent as they
  // are.
  std::memcpy(bytes, &record, sizeof bytes);
  Append(bytes, sizeof bytes);
}

}  // namespace talvine
