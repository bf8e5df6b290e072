// The normalised key codes of key records.
#include <gtest/gtest.h>

#include "platform/input_record.h"

namespace talvine {
namespace {

// Short names for the modifier bits that the cases combine.
constexpr uint32_t S = SHIFT_PRESSED, C = LEFT_CTRL_PRESSED, A = LEFT_ALT_PRESSED, RA = RIGHT_ALT_PRESSED,
                   E = ENHANCED_KEY;

TEST(KeyCodeTest, Table) {
  // Each case builds a key record from a virtual key, a character and a modifier state. It gives
  // the expected code and the character the record holds after translation, since TranslateKeyCode
  // may clear it, as for alt+backspace, where 8 becomes 0.
  struct Case {
    const char* name;
    uint16_t vk;
    uint8_t ch;
    uint32_t state;
    int code;
    uint8_t ch_after;
  } cases[] = {
      {"shift alone", VK_SHIFT, 0, S, kCodeNothing, 0},
      {"scroll lock", VK_SCROLL, 0, 0, kCodeNothing, 0},
      {"letter", 'A', 'a', 0, 'a', 'a'},
      {"ctrl+c", 'C', 3, C, 3, 3},
      {"ctrl+shift+c", 'C', 3, C | S, 0, 0},
      {"altgr letter", 'Q', '@', RA | C, '@', '@'},
      {"backspace", VK_BACK, 8, 0, 0, 0},
      {"alt+backspace", VK_BACK, 8, A, 675, 0},
      {"ctrl+return", VK_RETURN, 10, C, 346, 10},
      {"ctrl+tab", VK_TAB, 9, C, 347, 9},
      {"ctrl+[", VK_OEM_4, 27, C, 341, 27},
      {"ctrl+]", VK_OEM_6, 29, C, 342, 29},
      {"ctrl+,", VK_OEM_COMMA, 0, C, 343, 0},
      {"ctrl+.", VK_OEM_PERIOD, 0, C, 344, 0},
      {"ctrl+\\", VK_OEM_5, 28, C, 684, 28},
      {"ctrl+down", VK_DOWN, 0, C | E, 676, 0},
      {"ctrl+page up", VK_PRIOR, 0, C | E, 683, 0},
      {"ctrl+keypad minus", VK_SUBTRACT, '-', C, 685, '-'},
      {"ctrl+shift+3", '3', 0, C | S, 371, 0},
      {"f1", VK_F1, 0, 0, 256, 0},
      {"shift+f1", VK_F1, 0, S, 0, 0},
      {"f2", VK_F1 + 1, 0, 0, 0, 0},
      {"caps lock", 0x14, 0, 0, kCodeNothing, 0},
      {"delete", VK_DELETE, 0x7f, E, 0x7f, 0x7f},
      {"tab", VK_TAB, 9, 0, 9, 9},
      {"shift+tab", VK_TAB, 0, S, 0, 0},
      {"escape", VK_ESCAPE, 27, 0, 27, 27},
      {"alt+x", 'X', 'x', A, 0, 0},
      {"up", VK_UP, 0, E, 0, 0},
      {"national letter", 0, 0x86, 0, 0x86, 0x86},
  };
  for (const Case& c : cases) {
    // A fresh record per case, because translation rewrites the character in place.
    TInputRecord r = MakeKeyRecord(c.vk, c.ch, c.state);
    EXPECT_EQ(TranslateKeyCode(r), c.code) << c.name;
    EXPECT_EQ(r.event.key.ascii_char, c.ch_after) << c.name;
  }
  TInputRecord up = MakeKeyRecord('A', 'a', 0);
  // The same letter released instead of pressed must give nothing.
  up.event.key.key_down = 0;
  EXPECT_EQ(TranslateKeyCode(up), kCodeNothing);
  TInputRecord mouse{};
  // A record of a non-key event must give nothing.
  mouse.event_type = MOUSE_EVENT;
  EXPECT_EQ(TranslateKeyCode(mouse), kCodeNothing);
}

}  // namespace
}  // namespace talvine
