#include "platform/terminal_keys.h"

#include <cstring>

namespace talvine {

namespace {

constexpr char ESC = 0x1B;
constexpr size_t kMaxSequence = 64;
constexpr std::string_view kPasteEnd = "\x1b[201~";

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
uint32_t ModifierState(int param) {
  if (param < 2) return 0;
  int m = param - 1;
  uint32_t s = 0;
  if (m & 1) s |= SHIFT_PRESSED;
  if (m & (2 | 8)) s |= LEFT_ALT_PRESSED;
  if (m & 4) s |= LEFT_CTRL_PRESSED;
  return s;
}

// kitty's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Super, 16 Hyper,
// 32 Meta, 64 Caps Lock, 128 Num Lock); only Shift, Alt and Ctrl count here.
uint32_t KittyModifierState(int param) {
  if (param < 2) return 0;
  int m = param - 1;
  uint32_t s = 0;
  if (m & 1) s |= SHIFT_PRESSED;
  if (m & (2 | 32)) s |= LEFT_ALT_PRESSED;
  if (m & 4) s |= LEFT_CTRL_PRESSED;
  return s;
}

// The character Ctrl makes of `c`, as a terminal without extended reports
// sends it; `c` itself where Ctrl changes nothing.
char32_t ControlCharacter(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  if (c == ' ' || c == '@') return 0;
  if (c == '?') return 0x7F;
  if (c >= 'A' && c <= '_') return c & 0x1F;
  return c;
}

// US layout: the unshifted key of a punctuation character and whether
// Shift makes it.
struct TPunct {
  char c;
  uint16_t vk;
  bool shift;
};
constexpr TPunct kPunct[] = {
    {' ', VK_SPACE, false},  {'!', '1', true},        {'"', VK_OEM_7, true},   {'#', '3', true},
    {'$', '4', true},        {'%', '5', true},        {'&', '7', true},        {'\'', VK_OEM_7, false},
    {'(', '9', true},        {')', '0', true},        {'*', '8', true},        {'+', VK_OEM_PLUS, true},
    {',', VK_OEM_COMMA, false}, {'-', VK_OEM_MINUS, false}, {'.', VK_OEM_PERIOD, false}, {'/', VK_OEM_2, false},
    {':', VK_OEM_1, true},   {';', VK_OEM_1, false},  {'<', VK_OEM_COMMA, true}, {'=', VK_OEM_PLUS, false},
    {'>', VK_OEM_PERIOD, true}, {'?', VK_OEM_2, true}, {'@', '2', true},       {'[', VK_OEM_4, false},
    {'\\', VK_OEM_5, false}, {']', VK_OEM_6, false},  {'^', '6', true},        {'_', VK_OEM_MINUS, true},
    {'`', VK_OEM_3, false},  {'{', VK_OEM_4, true},   {'|', VK_OEM_5, true},   {'}', VK_OEM_6, true},
    {'~', VK_OEM_3, true},
};

// The editing and function keys of "CSI n ~".
uint16_t TildeKey(int n) {
  switch (n) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 11: case 12: case 13: case 14: case 15: return VK_F1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return VK_F1 + 5 + (n - 17);
    case 23: case 24: case 25: case 26: return VK_F1 + 10 + (n - 23);
    case 28: case 29: return VK_F1 + 14 + (n - 28);
    case 31: case 32: case 33: case 34: return VK_F1 + 16 + (n - 31);
  }
  return 0;
}

// Final letters shared by CSI and SS3: cursor keys, Home/End, F1-F4.
uint16_t LetterKey(char f) {
  switch (f) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'E': return VK_CLEAR;
    case 'P': case 'Q': case 'R': case 'S': return VK_F1 + (f - 'P');
  }
  return 0;
}

// The editing block and cursor keys are "enhanced" keys on a PC keyboard.
uint32_t EnhancedBit(uint16_t vk) {
  return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE ? uint32_t{ENHANCED_KEY} : 0u;
}

// Character a key produces by itself (Delete gives 127 like the console).
uint8_t KeyChar(uint16_t vk) { return vk == VK_DELETE ? 0x7F : 0; }

}  // namespace

void TKeyDecoder::Key(uint16_t vk, uint8_t ch, uint32_t state, char32_t text) {
  // Terminals deliver no Scroll Lock; Shift+F12 stands in for it.
  if (vk == VK_F1 + 11 && (state & (SHIFT_PRESSED | kCtrlPressed | kAltPressed)) == SHIFT_PRESSED)
    vk = VK_SCROLL, ch = 0, text = 0;
  records.push_back(MakeKeyRecord(vk, ch, state | EnhancedBit(vk), text));
}

void TKeyDecoder::CharKey(char32_t c, uint32_t alt) {
  if (c >= 0x80) {
    // The record carries the character; the code page byte only where the
    // code page has one (a host on the recoding tables gets nothing else).
    uint8_t b = 0;
    if (!codepage.FromUnicode(c, b)) b = 0;
    return Key(0, b, alt, c);
  }
  const uint8_t ch = static_cast<uint8_t>(c);
  // Backspace (BS or DEL) and Ctrl+Space are keys, not characters: the
  // emulator sends what the terminal description says for them.
  switch (ch) {
    case 0x00: return Key(VK_SPACE, 0, alt | LEFT_CTRL_PRESSED);
    case 0x08: return Key(VK_BACK, 0x7F, alt | LEFT_CTRL_PRESSED);
    case 0x09: return Key(VK_TAB, 9, alt, c);
    case 0x0D: return Key(VK_RETURN, 13, alt, c);
    case 0x1B: return Key(VK_ESCAPE, 27, alt, c);
    case 0x1C: return Key(VK_OEM_5, ch, alt | LEFT_CTRL_PRESSED, c);
    case 0x1D: return Key(VK_OEM_6, ch, alt | LEFT_CTRL_PRESSED, c);
    case 0x1E: return Key('6', ch, alt | LEFT_CTRL_PRESSED | SHIFT_PRESSED, c);
    case 0x1F: return Key(VK_OEM_MINUS, ch, alt | LEFT_CTRL_PRESSED | SHIFT_PRESSED, c);
    case 0x7F: return Key(VK_BACK, 8, alt);
  }
  if (ch < 0x20) return Key('A' + ch - 1, ch, alt | LEFT_CTRL_PRESSED, c);
  if (ch >= 'a' && ch <= 'z') return Key(ch - 'a' + 'A', ch, alt, c);
  if (ch >= 'A' && ch <= 'Z') return Key(ch, ch, alt | SHIFT_PRESSED, c);
  if (ch >= '0' && ch <= '9') return Key(ch, ch, alt, c);
  for (const TPunct& p : kPunct)
    if (p.c == static_cast<char>(ch)) return Key(p.vk, ch, alt | (p.shift ? uint32_t{SHIFT_PRESSED} : 0u), c);
}

void TKeyDecoder::ReportedKey(int code, uint32_t state) {
  const uint32_t alt = state & kAltPressed;
  switch (code) {
    case 9:
      if (state & SHIFT_PRESSED) return Key(VK_TAB, 0, state);  // as CSI Z
      return Key(VK_TAB, 9, state, 9);
    case 13: return Key(VK_RETURN, 13, state, 13);
    case 27: return Key(VK_ESCAPE, 27, state, 27);
    case 8: case 127: return Key(VK_BACK, 8, state);
  }
  // Control codes, surrogates, and the private-use codes by which kitty
  // names keys that have no character: nothing a host could be sent.
  if (code < 0x20 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xF8FF)) return;
  char32_t c = static_cast<char32_t>(code);
  if ((state & SHIFT_PRESSED) && c >= 'a' && c <= 'z') c -= 'a' - 'A';
  const size_t before = records.size();
  CharKey(c, alt);
  if (records.size() == before) return;
  TKeyEventRecord& k = records.back().event.key;
  k.control_key_state |= state & (SHIFT_PRESSED | LEFT_CTRL_PRESSED);
  if (state & kCtrlPressed) {
    // The host gets what a terminal without the reports sends for Ctrl.
    const char32_t control = ControlCharacter(c);
    k.unicode_char = control;
    if (control < 0x80) k.ascii_char = static_cast<uint8_t>(control);
  }
}

void TKeyDecoder::Mouse(int b, int x, int y, bool release) {
  TInputRecord r{};
  r.event_type = MOUSE_EVENT;
  TMouseEventRecord& m = r.event.mouse;
  m.x = static_cast<int16_t>(x < 0 ? 0 : (x > 32767 ? 32767 : x));
  m.y = static_cast<int16_t>(y < 0 ? 0 : (y > 32767 ? 32767 : y));
  if (b & 4) m.control_key_state |= SHIFT_PRESSED;
  if (b & 8) m.control_key_state |= LEFT_ALT_PRESSED;
  if (b & 16) m.control_key_state |= LEFT_CTRL_PRESSED;
  const int button = b & 3;
  if (b & 64) {
    if (button > 1) return;  // horizontal wheel: nothing to scroll
    m.event_flags = MOUSE_WHEELED;
    const int16_t delta = button == 0 ? kWheelDelta : -kWheelDelta;
    m.button_state = (static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16) | buttons;
    records.push_back(r);
    return;
  }
  static constexpr uint32_t kBit[3] = {FROM_LEFT_1ST_BUTTON_PRESSED, FROM_LEFT_2ND_BUTTON_PRESSED,
                                       RIGHTMOST_BUTTON_PRESSED};
  if (b & 32) {
    m.event_flags = MOUSE_MOVED;
  } else if (release || button == 3) {
    buttons &= button == 3 ? 0 : ~kBit[button];
  } else {
    buttons |= kBit[button];
    if (button == 0) {
      if (last_click_ms >= 0 && now - last_click_ms <= kDoubleClickMs && x == last_click_x &&
          y == last_click_y) {
        m.event_flags = DOUBLE_CLICK;
        last_click_ms = -1;  // a third click starts over
      } else {
        last_click_ms = now, last_click_x = x, last_click_y = y;
      }
    }
  }
  m.button_state = buttons;
  records.push_back(r);
}

size_t TKeyDecoder::ParseCsi(std::string_view s, uint32_t alt) {
  // s starts with ESC [.
  size_t i = 2;
  if (s.size() < 3) return 0;
  // Linux console F1-F5: ESC [ [ A..E.
  if (s[2] == '[') {
    if (s.size() < 4) return 0;
    if (s[3] >= 'A' && s[3] <= 'E') Key(VK_F1 + (s[3] - 'A'), 0, alt);
    return 4;
  }
  // X10 mouse: ESC [ M and three bytes.
  if (s[2] == 'M') {
    if (s.size() < 6) return 0;
    Mouse(static_cast<uint8_t>(s[3]) - 32, static_cast<uint8_t>(s[4]) - 33,
          static_cast<uint8_t>(s[5]) - 33, false);
    return 6;
  }
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  // rxvt ends its Shift+editing keys with "$", otherwise an intermediate byte.
  const bool rxvt_shift = i < s.size() && s[i] == '$' && i > 2;
  while (!rxvt_shift && i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i >= s.size()) return s.size() > kMaxSequence ? s.size() : 0;
  const char final = s[i];
  if ((final < 0x40 || final > 0x7E) && !rxvt_shift) return i;  // broken off: drop what came before
  const std::string_view body = s.substr(2, i - 2);
  const size_t used = i + 1;

  const bool sgr_mouse = !body.empty() && body[0] == '<';
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  bool has_digit = false;
  bool in_sub = false;  // kitty's ":" sub-parameters: only the first part counts
  for (size_t k = sgr_mouse ? 1 : 0; k < body.size(); ++k) {
    const char c = body[k];
    if (c >= '0' && c <= '9') {
      if (!in_sub && count < 4 && params[count] < 10000000) params[count] = params[count] * 10 + (c - '0');
      has_digit = true;
    } else if (c == ';') {
      ++count;
      in_sub = false;
    } else if (c == ':' && !sgr_mouse) {
      in_sub = true;
    } else {
      return used;  // private or intermediate bytes: not a key we know
    }
  }
  if (has_digit || count) ++count;

  if (sgr_mouse) {
    if ((final == 'M' || final == 'm') && count == 3) Mouse(params[0], params[1] - 1, params[2] - 1, final == 'm');
    return used;
  }
  uint32_t state = alt;
  if (uint16_t vk = LetterKey(final)) {
    if (count >= 2) state |= ModifierState(params[1]);
    Key(vk, 0, state);
    return used;
  }
  switch (final) {
    case 'u':  // kitty: CSI code ; mods u
      if (count >= 1) ReportedKey(params[0], state | KittyModifierState(count >= 2 ? params[1] : 1));
      return used;
    case 'Z': Key(VK_TAB, 0, state | SHIFT_PRESSED); return used;
    case 'a': case 'b': case 'c': case 'd':  // rxvt Shift+cursor
      Key(LetterKey(final - 'a' + 'A'), 0, state | SHIFT_PRESSED);
      return used;
    case '~': case '$': case '^': case '@': {
      if (count >= 1 && params[0] == 200 && final == '~') {
        in_paste = true;
        paste.clear();
        return used;
      }
      if (count >= 3 && params[0] == 27 && final == '~') {  // modifyOtherKeys: CSI 27 ; mods ; code ~
        ReportedKey(params[2], state | ModifierState(params[1]));
        return used;
      }
      const uint16_t vk = count >= 1 ? TildeKey(params[0]) : 0;
      if (!vk) return used;
      if (count >= 2) state |= ModifierState(params[1]);
      if (final == '$' || final == '@') state |= SHIFT_PRESSED;
      if (final == '^' || final == '@') state |= LEFT_CTRL_PRESSED;
      Key(vk, (state & (kCtrlPressed | SHIFT_PRESSED)) ? 0 : KeyChar(vk), state);
      return used;
    }
  }
  return used;  // unknown: dropped
}

size_t TKeyDecoder::ParseSs3(std::string_view s, uint32_t alt) {
  // s starts with ESC O; some terminals put a modifier digit before the final.
  size_t i = 2;
  int modifier = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
    if (s[i] != ';') modifier = s[i] - '0';
    ++i;
  }
  if (i >= s.size()) return 0;
  const char f = s[i];
  const uint32_t state = alt | ModifierState(modifier);
  if (uint16_t vk = LetterKey(f)) {
    Key(vk, 0, state);
  } else if (f >= 'a' && f <= 'd') {  // rxvt Ctrl+cursor
    Key(LetterKey(f - 'a' + 'A'), 0, state | LEFT_CTRL_PRESSED);
  } else if (f >= 'p' && f <= 'y') {  // application keypad digits
    Key(VK_NUMPAD0 + (f - 'p'), static_cast<uint8_t>('0' + (f - 'p')), state);
  } else {
    switch (f) {
      case 'M': Key(VK_RETURN, 13, state | ENHANCED_KEY); break;
      case 'j': Key(VK_MULTIPLY, '*', state); break;
      case 'k': Key(VK_ADD, '+', state); break;
      case 'l': Key(VK_SEPARATOR, ',', state); break;
      case 'm': Key(VK_SUBTRACT, '-', state); break;
      case 'n': Key(VK_DECIMAL, '.', state); break;
      case 'o': Key(VK_DIVIDE, '/', state | ENHANCED_KEY); break;
      case 'X': Key(VK_OEM_PLUS, '=', state); break;
    }
  }
  return i + 1;
}

size_t TKeyDecoder::ParseText(std::string_view s, uint32_t alt) {
  // One character: ASCII, or a whole UTF-8 sequence.
  const uint8_t lead = static_cast<uint8_t>(s[0]);
  if (lead < 0x80) {
    CharKey(lead, alt);
    return 1;
  }
  if (!utf8_input) {
    CharKey(codepage.ToUnicode(lead), alt);
    return 1;
  }
  TUtf8Decoder utf8;
  char32_t c;
  for (size_t i = 0; i < s.size() && i < 4; ++i) {
    if (utf8.Feed(static_cast<uint8_t>(s[i]), c)) {
      CharKey(c, alt);
      return i + 1;
    }
    if (!utf8.Pending()) return i + 1;  // invalid: dropped
  }
  return s.size() >= 4 ? 1 : 0;
}

size_t TKeyDecoder::ParseOne(std::string_view s, uint32_t alt) {
  if (s[0] != ESC) return ParseText(s, alt);
  if (s.size() < 2) return 0;
  if (s[1] == '[') return ParseCsi(s, alt);
  if (s[1] == 'O') return s.size() < 3 ? 0 : ParseSs3(s, alt);
  if (alt) return ParseText(s, alt);  // ESC ESC: Alt+Esc
  // ESC and a key: that key with Alt (also ESC and a whole sequence).
  const size_t n = ParseOne(s.substr(1), LEFT_ALT_PRESSED);
  return n ? n + 1 : 0;
}

namespace {

// The length of the longest prefix of `text` that ends with a whole UTF-8
// character.
size_t WholeCharacters(const std::string& text) {
  size_t start = text.size();
  while (start > 0 && text.size() - start < 4 && (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return text.size();
  const auto lead = static_cast<uint8_t>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < need ? start - 1 : text.size();
}

}  // namespace

void TKeyDecoder::PastePiece() {
  const size_t cut = in_paste ? WholeCharacters(paste) : paste.size();
  if (cut == 0) return;
  pastes.emplace_back(std::string_view(paste).substr(0, cut));
  paste.erase(0, cut);
  TInputRecord r{};
  r.event_type = kPasteEvent;
  records.push_back(r);
}

void TKeyDecoder::FinishPaste() {
  in_paste = false;
  PastePiece();
  paste.clear();
}

void TKeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  now = now_ms;
  pending.append(bytes);
  size_t pos = 0;
  while (pos < pending.size()) {
    std::string_view rest(pending.data() + pos, pending.size() - pos);
    if (in_paste) {
      const size_t end = rest.find(kPasteEnd);
      if (end == std::string_view::npos) {
        // Keep a possible start of the end marker back for the next read.
        size_t keep = 0;
        for (size_t k = 1; k < kPasteEnd.size() && k <= rest.size(); ++k)
          if (rest.substr(rest.size() - k) == kPasteEnd.substr(0, k)) keep = k;
        paste.append(rest.substr(0, rest.size() - keep));
        if (paste.size() >= kPastePiece) PastePiece();
        pos = pending.size() - keep;
        break;
      }
      paste.append(rest.substr(0, end));
      pos += end + kPasteEnd.size();
      FinishPaste();
      continue;
    }
    const size_t used = ParseOne(rest, 0);
    if (used == 0) break;
    pos += used;
  }
  // The bytes taken may be a password: none stays in the room left behind.
  const size_t before = pending.size();
  pending.erase(0, pos);
  explicit_bzero(pending.data() + pending.size(), before - pending.size());
}

int TKeyDecoder::WaitMilliseconds() const {
  if (in_paste) return kPasteWaitMs;
  if (pending.empty()) return -1;
  // Only a lone ESC is ambiguous: Esc, or the start of Alt+key or of a
  // sequence. Anything longer is a sequence on its way.
  return pending == "\x1b" ? escape_ms : kSequenceWaitMs;
}

void TKeyDecoder::Expire() {
  if (in_paste) {
    paste.append(pending);
    pending.clear();
    FinishPaste();
    return;
  }
  std::string rest;
  rest.swap(pending);
  if (rest.empty() || rest[0] != ESC) return;  // a truncated character
  if (rest.size() == 1) {
    CharKey(ESC, 0);
  } else if (rest.size() == 2 && rest[1] == ESC) {
    CharKey(ESC, LEFT_ALT_PRESSED);
  } else if (rest.size() == 2 && static_cast<uint8_t>(rest[1]) >= 0x20 && static_cast<uint8_t>(rest[1]) < 0x7F) {
    CharKey(static_cast<uint8_t>(rest[1]), LEFT_ALT_PRESSED);
  }
  // anything longer is a sequence that broke off: dropped
}

TInputRecord TKeyDecoder::TakeRecord() {
  TInputRecord r = records.front();
  records.pop_front();
  return r;
}

std::string TKeyDecoder::TakePaste() { return codepage.FromUtf8(TakePasteUtf8()); }

std::string TKeyDecoder::TakePasteUtf8() {
  if (pastes.empty()) return {};
  std::string s = std::move(pastes.front());
  pastes.pop_front();
  return s;
}

}  // namespace talvine
