// Console input records in the Windows layout that the key handling of the
// sessions and the emulator is written against: key events carry the
// virtual-key code, the character typed (as Unicode, and as a byte of the
// console code page where it has one), the control-key state bits and the
// key-down flag; mouse events carry the cell,
// the button state and the event flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine {

enum : uint16_t {
  kNoEvent = 0,       // nothing to do (input that decoded to no record)
  KEY_EVENT = 1,
  MOUSE_EVENT = 2,
  WINDOW_BUFFER_SIZE_EVENT = 4,
  kPasteEvent = 0x100,  // the terminal pasted text: TConsole::TakePastedText
};

// Control-key state bits.
enum : uint32_t {
  RIGHT_ALT_PRESSED = 0x01,
  LEFT_ALT_PRESSED = 0x02,
  RIGHT_CTRL_PRESSED = 0x04,
  LEFT_CTRL_PRESSED = 0x08,
  SHIFT_PRESSED = 0x10,
  ENHANCED_KEY = 0x20,
};
constexpr uint32_t kAltPressed = RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED;
constexpr uint32_t kCtrlPressed = RIGHT_CTRL_PRESSED | LEFT_CTRL_PRESSED;

// Mouse button state and event flags.
enum : uint32_t {
  FROM_LEFT_1ST_BUTTON_PRESSED = 0x01,
  RIGHTMOST_BUTTON_PRESSED = 0x02,
  FROM_LEFT_2ND_BUTTON_PRESSED = 0x04,
  MOUSE_MOVED = 0x01,
  DOUBLE_CLICK = 0x02,
  MOUSE_WHEELED = 0x04,
};
// Wheel events carry the signed distance in the high word of the button
// state: +120 away from the user (up), -120 towards (down).
constexpr int kWheelDelta = 120;

// Virtual-key codes of the keys a terminal can send.
enum : uint16_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
  VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C,
  VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
  VK_F1 = 0x70,  // F1..F24 follow in order
  VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
  VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
  VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
  VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
};

struct TKeyEventRecord {
  uint32_t key_down;
  uint16_t repeat_count;
  uint16_t virtual_key_code;
  uint16_t virtual_scan_code;
  uint8_t ascii_char;  // the character byte in the console code page
  uint8_t unused;
  uint32_t control_key_state;
  // The character the key types (without Alt: Alt+x carries 'x'); 0 for
  // keys known only by their virtual-key code. Unlike the byte above it is
  // never cleared by the key-code translation, and it exists for
  // characters the console code page lacks.
  char32_t unicode_char;
};

struct TMouseEventRecord {
  int16_t x, y;  // cell, 0-based
  uint32_t button_state;
  uint32_t control_key_state;
  uint32_t event_flags;
};

struct TInputRecord {
  uint16_t event_type;
  uint16_t unused;
  union {
    TKeyEventRecord key;
    TMouseEventRecord mouse;
  } event;
};
static_assert(sizeof(TInputRecord) == 24);
// The Windows INPUT_RECORD is the first 20 bytes (what a VTNT host reads);
// the Unicode character follows it.
constexpr size_t kWindowsInputRecordSize = 20;
static_assert(offsetof(TInputRecord, event) + offsetof(TKeyEventRecord, unicode_char) == kWindowsInputRecordSize);

// Key codes of ReadInput beyond the character range.
constexpr int kCodeNothing = 10000;

// The normalised code of a key-down record (10000 for everything that is
// not a key-down); also sets the record's character byte as the key
// handlers expect it.
int TranslateKeyCode(TInputRecord& record);

TInputRecord MakeKeyRecord(uint16_t vk, uint8_t ch, uint32_t state, char32_t text = 0);

}  // namespace talvine
