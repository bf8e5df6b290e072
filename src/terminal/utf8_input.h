// UTF-8 from a host, decoded a byte at a time so that a character cut
// between two reads is completed by the next one. A broken sequence (a
// byte that cannot follow, an overlong form, a surrogate, a lead byte that
// starts nothing) becomes one U+FFFD, and the byte that broke it is read
// again: no byte after an error is lost.
#pragma once

#include <cstdint>

namespace talvine {

class TUtf8Input {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;

  // Feeds `b`; returns how many characters (0-2) it completed, in `out`.
  int Feed(uint8_t b, char32_t out[2]) {
    if (need == 0) return Start(b, out);
    if (b < low || b > high) {
      need = 0;
      out[0] = kReplacement;
      return 1 + Start(b, out + 1);
    }
    value = (value << 6) | (b & 0x3F);
    low = 0x80, high = 0xBF;
    if (--need) return 0;
    out[0] = value;
    return 1;
  }
  bool Pending() const { return need != 0; }
  // Something other than text came (a control, a sequence): a character
  // begun and not finished is a broken one.
  bool Interrupt(char32_t& out) {
    if (!need) return false;
    need = 0;
    out = kReplacement;
    return true;
  }

 private:
  int Start(uint8_t b, char32_t* out) {
    // The range of the second byte rules out overlong forms, surrogates
    // and values beyond U+10FFFF at once.
    low = 0x80, high = 0xBF;
    if (b < 0x80) {
      out[0] = b;
      return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      value = b & 0x1F, need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      value = b & 0x0F, need = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      value = b & 0x07, need = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out[0] = kReplacement;
      return 1;
    }
    return 0;
  }

  char32_t value = 0;
  int need = 0;
  uint8_t low = 0x80, high = 0xBF;
};

}  // namespace talvine
