/*
 * Builds key input records and turns a key event into one integer code. Ctrl+letter gives the
 * control codes 1 to 26, Ctrl, Alt and Shift combinations give fixed codes above 256, and keys
 * known only by their virtual-key code give 0. Events to be ignored give kCodeNothing. The checks
 * in KeyCode run in order and the first match wins, so moving one changes which code a combination
 * gets. TranslateKeyCode calls KeyCode and then rewrites the record's ascii_char to agree with the
 * code.
 */
#include "platform/input_record.h"

namespace talvine {

// The record is value-initialised, so every field not set here is zero; it always describes a
// single press.
TInputRecord MakeKeyRecord(uint16_t vk, uint8_t ch, uint32_t state, char32_t text) {
  TInputRecord r{};
  r.event_type = KEY_EVENT;
  r.event.key.key_down = 1;
  r.event.key.repeat_count = 1;
  r.event.key.virtual_key_code = vk;
  r.event.key.ascii_char = ch;
  r.event.key.control_key_state = state;
  r.event.key.unicode_char = text;
  return r;
}

namespace {

int KeyCode(const TKeyEventRecord& k) {
  const uint16_t vk = k.virtual_key_code;
  const int ch = k.ascii_char;
  const uint32_t s = k.control_key_state;
  const bool ctrl = s & kCtrlPressed, alt = s & kAltPressed, shift = s & SHIFT_PRESSED;
  const bool plain = !ctrl && !alt && !shift;

  // Releases, a modifier key pressed alone (the VK_SHIFT to VK_MENU range), Num Lock and Scroll
  // Lock are ignored.
  if (!k.key_down || (vk >= VK_SHIFT && vk <= VK_MENU) || vk == VK_NUMLOCK || vk == VK_SCROLL)
    return kCodeNothing;
  // A character typed with Right Alt and Left Ctrl both held keeps that character instead of
  // falling to the Ctrl rules below.
  if ((s & RIGHT_ALT_PRESSED) && (s & LEFT_CTRL_PRESSED) && ch != 0) return ch;
  if (vk == VK_BACK) {
    if (alt && !ctrl) return ch == 8 ? 675 : 0;
    return 0;
  }
  // Ctrl+A gives 'A'-'A'+1 = 1 and Ctrl+Z gives 26; with Shift held these fall through.
  if (ctrl && !shift && vk >= 'A' && vk <= 'Z') return vk - 'A' + 1;
  if (ctrl && vk == VK_RETURN) return 346;
  if (ctrl && vk == VK_TAB) return 347;
  if (ctrl) {
    switch (vk) {
      case VK_OEM_4: return 341;
      case VK_OEM_6: return 342;
      case VK_OEM_COMMA: return 343;
      case VK_OEM_PERIOD: return 344;
      case VK_OEM_5: return 684;
    }
  }
  if (ctrl && !shift) {
    switch (vk) {
      case VK_DOWN: case VK_NUMPAD0 + 2: return 676;
      case VK_LEFT: case VK_NUMPAD0 + 4: return 677;
      case VK_RIGHT: case VK_NUMPAD0 + 6: return 678;
      case VK_UP: case VK_NUMPAD0 + 8: return 679;
      case VK_END: case VK_NUMPAD0 + 1: return 680;
      case VK_HOME: case VK_NUMPAD0 + 7: return 681;
      case VK_NEXT: case VK_NUMPAD0 + 3: return 682;
      case VK_PRIOR: case VK_NUMPAD0 + 9: return 683;
      case VK_SUBTRACT: return 685;
      case VK_ADD: return 686;
    }
  }
  // Ctrl+Shift+5 gives 368+5 = 373.
  if (ctrl && shift && vk >= '0' && vk <= '9') return 368 + (vk - '0');
  if (vk == VK_F1 && plain) return 256;
  if (vk == VK_DELETE && (s & ENHANCED_KEY) && ch != 0 && plain) return ch;
  if (vk == VK_DECIMAL && (s & ENHANCED_KEY) && plain) return 46;
  // Ctrl+Tab and Ctrl+Return were taken above, so only plain keys reach here; their own character
  // is returned.
  if ((vk == VK_TAB || vk == VK_RETURN) && !shift && !alt) return ch;
  // Any other Ctrl or Alt combination has no code.
  if (ctrl || alt) return 0;
  if (vk == VK_TAB || vk == VK_RETURN) return 0;  // Shift with Tab or Return
  if (ch != 0 || vk == VK_ESCAPE || vk == VK_SPACE) return ch;
  // Function, navigation and editing keys and the numeric-pad operators are
  // known by their virtual-key code; other keys without a character do
  // nothing.
  if ((vk >= VK_F1 && vk < VK_F1 + 24) || (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT ||
      vk == VK_DELETE || vk == VK_CLEAR || (vk >= VK_MULTIPLY && vk <= VK_DIVIDE))
    return 0;
  return kCodeNothing;
}

}  // namespace

int TranslateKeyCode(TInputRecord& record) {
  if (record.event_type != KEY_EVENT) return kCodeNothing;
  TKeyEventRecord& k = record.event.key;
  const int code = KeyCode(k);
  // Codes up to 256 store their low byte, so F1's 256 stores 0. Larger codes leave ascii_char as
  // the event had it.
  if (code == 0 || code == kCodeNothing || code == 675)
    k.ascii_char = 0;
  else if (code <= 256)
    k.ascii_char = static_cast<uint8_t>(code & 0xFF);
  return code;
}

}  // namespace talvine
