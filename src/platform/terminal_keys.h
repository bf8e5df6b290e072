// Turns the bytes a terminal sends (xterm, VT220 and Linux-console key
// sequences, the extended key reports of xterm's modifyOtherKeys and of
// kitty's keyboard protocol, SGR and X10 mouse reports, bracketed paste,
// UTF-8 text) into console input records. Terminals send no key releases and cannot tell the
// left Alt or Ctrl from the right: every key is a key-down with the left
// modifier bits.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/input_record.h"

namespace talvine {

class TKeyDecoder {
 public:
  explicit TKeyDecoder(const TCodePage& codepage) : codepage(codepage) {}

  // How long a lone ESC waits for a key that makes it Alt+key (ESCAPE_TIME).
  void SetEscapeTime(int milliseconds) { escape_ms = milliseconds < 0 ? 0 : milliseconds; }
  // Off when the terminal speaks an 8-bit character set: bytes 128-255 are
  // then bytes of the console code page instead of UTF-8.
  void SetUtf8Input(bool on) { utf8_input = on; }

  // Decodes what can be decoded; an incomplete sequence at the end waits
  // for more bytes or for Expire. `now_ms` times double clicks.
  void Feed(std::string_view bytes, int64_t now_ms);
  // How long the incomplete rest may wait for its continuation (-1: nothing
  // is waiting).
  int WaitMilliseconds() const;
  // The wait ran out: a lone ESC becomes Esc, ESC and one character become
  // Alt with that key (that is how a terminal without extended key reports
  // sends Alt+key), a paste ends with what arrived, anything else is
  // dropped.
  void Expire();

  bool HasRecord() const { return !records.empty(); }
  TInputRecord TakeRecord();
  // The text of the oldest kPasteEvent record, in the console code page. A
  // long paste arrives as several records, a piece each, as it is read, so
  // no paste is cut and none is held whole.
  std::string TakePaste();
  // The same text as the terminal sent it, in UTF-8.
  std::string TakePasteUtf8();

  // Double-click interval and the button state are the terminal's, kept here.
  static constexpr int kDoubleClickMs = 500;
  static constexpr int kDefaultEscapeMs = 10;
  // An unfinished sequence longer than ESC and one byte waits this long.
  static constexpr int kSequenceWaitMs = 50;
  static constexpr int kPasteWaitMs = 1000;
  static constexpr size_t kPastePiece = 65536;

 private:
  // Parses one unit at the start of `s`; returns the bytes used (0: need
  // more). Anything unknown is used up and produces nothing.
  size_t ParseOne(std::string_view s, uint32_t alt);
  size_t ParseCsi(std::string_view s, uint32_t alt);
  size_t ParseSs3(std::string_view s, uint32_t alt);
  size_t ParseText(std::string_view s, uint32_t alt);
  // The extended reports "CSI code ; mods u" and "CSI 27 ; mods ; code ~".
  void ReportedKey(int code, uint32_t state);
  void CharKey(char32_t c, uint32_t alt);
  void Key(uint16_t vk, uint8_t ch, uint32_t state, char32_t text = 0);
  void Mouse(int button_code, int x, int y, bool release);
  void FinishPaste();
  // Hands on what was pasted so far, up to the last whole character.
  void PastePiece();

  const TCodePage& codepage;
  int escape_ms = kDefaultEscapeMs;
  bool utf8_input = true;
  std::string pending;
  std::deque<TInputRecord> records;
  std::deque<std::string> pastes;
  bool in_paste = false;
  std::string paste;
  uint32_t buttons = 0;
  int64_t now = 0;
  int64_t last_click_ms = -1;
  int last_click_x = -1, last_click_y = -1;
};

}  // namespace talvine
