// The console code page: the 8-bit character set of screen cells and typed
// bytes, and its conversion to and from the UTF-8 a terminal speaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvine {

class TCodePage {
 public:
  // "437", "866", "1251", "koi8-r" or "8859-1" (case-insensitive); an
  // unknown name gives nullptr.
  static const TCodePage* Find(std::string_view name);
  // From TALVINE_CODEPAGE, CP866 when unset or unknown.
  static const TCodePage& FromEnvironment();

  const std::string& Name() const { return name; }
  // The character a cell byte shows. Control bytes show as the CP437
  // glyphs so that nothing a host stored in a cell ever acts on the terminal.
  char32_t ToUnicode(uint8_t b) const { return glyph[b]; }
  // The UTF-8 bytes of a cell byte (1 to 3 bytes, precomputed).
  std::string_view Utf8(uint8_t b) const { return {utf8[b].bytes, utf8[b].length}; }
  // The byte for a typed character; false when the code page lacks it.
  bool FromUnicode(char32_t c, uint8_t& b) const;
  // The byte that shows character `c` in a cell (control glyphs included);
  // '?' when the code page has none.
  uint8_t CellByte(char32_t c) const;
  // Converts a UTF-8 text, dropping characters the code page lacks and
  // invalid sequences.
  std::string FromUtf8(std::string_view text) const;
  std::string ToUtf8(std::string_view bytes) const;

 private:
  TCodePage(std::string name, const uint16_t* high);

  struct TUtf8 {
    char bytes[4];
    uint8_t length;
  };
  std::string name;
  char32_t glyph[256];
  TUtf8 utf8[256];
  std::unordered_map<char32_t, uint8_t> reverse;
  std::unordered_map<char32_t, uint8_t> cell_bytes;
};

// Appends the UTF-8 form of `c` to `out`.
void AppendUtf8(std::string& out, char32_t c);

// Incremental UTF-8 decoder: feed bytes, get characters. Invalid sequences
// are dropped as a whole.
class TUtf8Decoder {
 public:
  // True when `b` completed a character (in `c`).
  bool Feed(uint8_t b, char32_t& c);
  bool Pending() const { return need != 0; }
  void Reset() { need = 0; }

 private:
  char32_t value = 0;
  int need = 0;
  char32_t min = 0;
};

}  // namespace talvine
