/*
 * Builds the bytes that draw a screen on the terminal into one buffer, which Flush writes with
 * WriteTerminal or Take hands back. Row, ClearBelow and Cursor place output and keep to `clip`
 * where it has a positive size. Style remembers the last cell, colour table and resolved style it
 * emitted, and writes only the SGR change to the next one. Both Take and Flush call Forget after
 * emptying the buffer.
 */
#include "platform/terminal_writer.h"

#include <cstdio>

#include "platform/cell_text.h"

namespace talvine {

namespace {

// Digits are collected least significant first and then appended in reverse; the do-while makes 0
// give "0".
void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (len) out += buf[--len];
}

// Each 3 bytes become 4 digits. A last single byte gives 2 digits and "==", and a last pair gives
// 3 digits and "="; for example "ab" becomes "YWI=".
void Base64(std::string& out, std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kDigits[v >> 18], out += kDigits[(v >> 12) & 63], out += kDigits[(v >> 6) & 63], out += kDigits[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kDigits[v >> 18], out += kDigits[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kDigits[v >> 18], out += kDigits[(v >> 12) & 63], out += kDigits[(v >> 6) & 63], out += '=';
  }
}

}  // namespace

namespace {

void AppendColour(std::string& out, TColour colour, bool background) {
  const int base = background ? 40 : 30;
  // 39 or 49 selects the terminal's own default colour.
  if (colour == kDefaultColour) {
    AppendNumber(out, base + 9);
  } else if (IsPalette(colour)) {
    const int n = colour & 0xFF;
    // Palette colours below 16 use the short codes: for example, foreground 9 gives 90 + 1 = 91.
    // kIndexedForm forces the 38;5;n form even for these.
    if (n < 16 && !(colour & kIndexedForm)) {
      AppendNumber(out, (n < 8 ? base : base + 60) + (n & 7));
    } else {
      AppendNumber(out, base + 8);
      out += ";5;";
      AppendNumber(out, n);
    }
  } else {
    AppendNumber(out, base + 8);
    out += ";2;";
    AppendNumber(out, (colour >> 16) & 0xFF);
    out += ';';
    AppendNumber(out, (colour >> 8) & 0xFF);
    out += ';';
    AppendNumber(out, colour & 0xFF);
  }
  // Every code group ends in ';', which AppendSgrChange trims once at the end.
  out += ';';
}

struct TFlagCodes {
  uint8_t flag;
  int on, off;
};
constexpr TFlagCodes kFlagCodes[] = {
    {kBold, 1, 22},     {kDim, 2, 22},     {kItalic, 3, 23},    {kUnderline, 4, 24},
    {kBlink, 5, 25},    {kReverse, 7, 27}, {kInvisible, 8, 28}, {kStrike, 9, 29},
};

void AppendFlags(std::string& out, uint8_t flags) {
  for (const TFlagCodes& f : kFlagCodes)
    if (flags & f.flag) AppendNumber(out, f.on), out += ';';
}

// Everything of `to` after a reset; the default colours need nothing.
void AppendFromReset(std::string& out, const TStyle& to) {
  out += "0;";
  AppendFlags(out, to.flags);
  if (to.fg != kDefaultColour) AppendColour(out, to.fg, false);
  if (to.bg != kDefaultColour) AppendColour(out, to.bg, true);
}

void AppendIncrement(std::string& out, const TStyle& from, const TStyle& to) {
  uint8_t off = from.flags & ~to.flags, on = to.flags & ~from.flags;
  // 22 ends both bold and dim: the one that stays is set again.
  if (off & (kBold | kDim)) {
    // 22 is written only once even when both bold and dim go off; the loop below skips every flag
    // whose off code is 22.
    out += "22;";
    on |= to.flags & (kBold | kDim);
  }
  for (const TFlagCodes& f : kFlagCodes)
    if ((off & f.flag) && f.off != 22) AppendNumber(out, f.off), out += ';';
  AppendFlags(out, on);
  if (to.fg != from.fg) AppendColour(out, to.fg, false);
  if (to.bg != from.bg) AppendColour(out, to.bg, true);
}

void AppendSgrChange(std::string& out, const TStyle& from, bool known, const TStyle& to) {
  // With an unknown previous state, the full reset is always written.
  if (known && from == to) return;
  std::string codes;
  AppendFromReset(codes, to);
  if (known) {
    std::string step;
    AppendIncrement(step, from, to);
    // The shorter form wins, and a tie goes to the increment. For example, going from bold red to
    // bold default gives "0;1;" against "39;", so "39;" is used.
    if (step.size() <= codes.size()) codes.swap(step);
  }
  // `codes` is never empty here, because the reset form always starts with "0;".
  codes.pop_back();  // the last ';'
  out += "\x1b[";
  out += codes;
  out += 'm';
}

}  // namespace

std::string SgrChange(const TStyle& from, bool known, const TStyle& to) {
  std::string out;
  AppendSgrChange(out, from, known, to);
  return out;
}

TTerminalWriter::TTerminalWriter(const TCodePage& codepage) : codepage(codepage) {}

void TTerminalWriter::Style(const TCell& cell, const TColourTable* table) {
  // The same cell style under the same colour table resolves to the same SGR, so nothing is
  // written.
  if (current_known && table == current_table && cell.SameStyle(current_cell)) return;
  auto resolve = [&](TCellColour code) {
    // Without a table, the cell's code is taken as a palette code; either way, the colour is
    // reduced to the terminal's depth.
    const TColour colour = table ? table->Colour(code) : PaletteCodeColour(code);
    return ColourForDepth(colour, depth);
  };
  const TStyle to{resolve(cell.fg), resolve(cell.bg), uint8_t(cell.flags)};
  AppendSgrChange(buffer, current, current_known, to);
  current = to;
  current_known = true;
  current_cell = cell;
  current_table = table;
}

void TTerminalWriter::Row(int row, const TCell* cells, int width, const TColourTable* table, bool pad) {
  // Rows past a clip height are not drawn at all.
  if (clip.rows > 0 && row >= clip.rows) return;
  int shown = width;
  if (clip.columns > 0 && shown > clip.columns) shown = clip.columns;
  Cursor(0, row);
  for (int x = 0; x < shown; ++x) {
    const TCell& cell = cells[x];
    Style(cell, table);
    const char32_t c = cell.ch;
    // Printable ASCII goes out as-is; any other character is encoded as UTF-8 by AppendCellUtf8.
    if (cell.wide == kNarrowCell && c >= 0x20 && c < 0x7F) {
      buffer += static_cast<char>(c);
    } else if (cell.wide == kWideCell && x + 1 < shown && cells[x + 1].wide == kWideTail) {
      // The terminal moves two columns for it: its tail is not written.
      AppendCellUtf8(buffer, c);
      // Skips the tail cell, which was just covered by the wide character.
      ++x;
    } else if (cell.wide != kNarrowCell || c < 0xA0) {
      // Half a wide character (the other half clipped or drawn over), or a
      // control that must not act on the terminal.
      buffer += ' ';
    } else {
      AppendCellUtf8(buffer, c);
    }
  }
  // Erases the rest of the line only when the row stops short of the clip width; `ESC [K` erases
  // in the current style, so the default style is set first.
  if (pad && (clip.columns < 0 || shown < clip.columns)) {
    // Beyond the screen the terminal's own colours show.
    Style(kDefaultBlankCell, nullptr);
    buffer += "\x1b[K";
  }
}

void TTerminalWriter::ClearBelow(int row) {
  if (clip.rows > 0 && row >= clip.rows) return;
  Style(kDefaultBlankCell, nullptr);
  Cursor(0, row);
  buffer += "\x1b[J";
}

void TTerminalWriter::Cursor(int x, int y) {
  // Positions past the clip are clamped to its last column or row; the sequence is 1-based, so
  // (0,0) becomes `ESC [1;1H`.
  if (clip.columns > 0 && x >= clip.columns) x = clip.columns - 1;
  if (clip.rows > 0 && y >= clip.rows) y = clip.rows - 1;
  buffer += "\x1b[";
  AppendNumber(buffer, y + 1);
  buffer += ';';
  AppendNumber(buffer, x + 1);
  buffer += 'H';
}

void TTerminalWriter::CursorVisible(bool visible) { buffer += visible ? "\x1b[?25h" : "\x1b[?25l"; }

void TTerminalWriter::CursorShape(int type) {
  // Steady block for the block types, underline for the small block, bar
  // for the vertical ones.
  static constexpr const char* kShapes[] = {"\x1b[2 q", "\x1b[2 q", "\x1b[4 q", "\x1b[6 q", "\x1b[6 q"};
  // Types outside 0-4 leave the shape unchanged.
  if (type >= 0 && type < 5) buffer += kShapes[type];
}

void TTerminalWriter::Title(std::string_view title) {
  // OSC 2 sets the window title and ends with BEL; each byte is converted from the console code
  // page to UTF-8.
  buffer += "\x1b]2;";
  for (unsigned char c : title)
    if (c >= 0x20 && c != 0x7F) buffer += codepage.Utf8(c);  // no control byte may end the string early
  buffer += '\a';
}

void TTerminalWriter::Bell() { buffer += '\a'; }

void TTerminalWriter::Clipboard(std::string_view utf8) {
  // OSC 52 with selection `c` sets the clipboard from base64 text.
  buffer += "\x1b]52;c;";
  Base64(buffer, utf8);
  buffer += '\a';
}

std::string TTerminalWriter::Take() {
  std::string out;
  out.swap(buffer);
  // The caller now owns the bytes; Forget is called as in Flush.
  Forget();
  return out;
}

void TTerminalWriter::Flush() {
  // An empty buffer writes nothing, but Forget still runs.
  if (!buffer.empty()) WriteTerminal(buffer);
  buffer.clear();
  Forget();
}

}  // namespace talvine
