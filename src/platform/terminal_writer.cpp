#include "platform/terminal_writer.h"

#include <cstdio>

#include "platform/cell_text.h"

namespace talvine {

namespace {

int AnsiColour(int windows) { return ((windows & 4) ? 1 : 0) | (windows & 2) | ((windows & 1) ? 4 : 0); }

void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (len) out += buf[--len];
}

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

std::string AttributeSgr(uint16_t attr) {
  const int fg = attr & 15, bg = (attr >> 4) & 15;
  std::string s = "\x1b[0;";
  AppendNumber(s, ((fg & 8) ? 90 : 30) + AnsiColour(fg));
  s += ';';
  AppendNumber(s, ((bg & 8) ? 100 : 40) + AnsiColour(bg));
  s += 'm';
  return s;
}

TTerminalWriter::TTerminalWriter(const TCodePage& codepage) : codepage(codepage) {}

void TTerminalWriter::Attribute(uint16_t attr) {
  attr &= 0xFF;
  if (attr == current_attr) return;
  current_attr = attr;
  buffer += AttributeSgr(attr);
}

void TTerminalWriter::Row(int row, const TCell* cells, int width, bool pad) {
  if (clip.rows > 0 && row >= clip.rows) return;
  int shown = width;
  if (clip.columns > 0 && shown > clip.columns) shown = clip.columns;
  Cursor(0, row);
  for (int x = 0; x < shown; ++x) {
    const TCell& cell = cells[x];
    Attribute(cell.attr);
    const char32_t c = cell.ch;
    if (cell.wide == kNarrowCell && c >= 0x20 && c < 0x7F) {
      buffer += static_cast<char>(c);
    } else if (cell.wide == kWideCell && x + 1 < shown && cells[x + 1].wide == kWideTail) {
      // The terminal moves two columns for it: its tail is not written.
      AppendCellUtf8(buffer, c);
      ++x;
    } else if (cell.wide != kNarrowCell || c < 0xA0) {
      // Half a wide character (the other half clipped or drawn over), or a
      // control that must not act on the terminal.
      buffer += ' ';
    } else {
      AppendCellUtf8(buffer, c);
    }
  }
  if (pad && (clip.columns < 0 || shown < clip.columns)) {
    Attribute(kBlankAttribute);
    buffer += "\x1b[K";
  }
}

void TTerminalWriter::ClearBelow(int row) {
  if (clip.rows > 0 && row >= clip.rows) return;
  Attribute(kBlankAttribute);
  Cursor(0, row);
  buffer += "\x1b[J";
}

void TTerminalWriter::Cursor(int x, int y) {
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
  if (type >= 0 && type < 5) buffer += kShapes[type];
}

void TTerminalWriter::Title(std::string_view title) {
  buffer += "\x1b]2;";
  for (unsigned char c : title)
    if (c >= 0x20 && c != 0x7F) buffer += codepage.Utf8(c);  // no control byte may end the string early
  buffer += '\a';
}

void TTerminalWriter::Bell() { buffer += '\a'; }

void TTerminalWriter::Clipboard(std::string_view utf8) {
  buffer += "\x1b]52;c;";
  Base64(buffer, utf8);
  buffer += '\a';
}

std::string TTerminalWriter::Take() {
  std::string out;
  out.swap(buffer);
  current_attr = -1;
  return out;
}

void TTerminalWriter::Flush() {
  if (!buffer.empty()) WriteTerminal(buffer);
  buffer.clear();
  current_attr = -1;
}

}  // namespace talvine
