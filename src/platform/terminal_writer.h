// Builds what the terminal is sent for a screen update: cursor positioning,
// the change of SGR attributes and colours from one cell to the next, and
// the cells in UTF-8, collected so that one update leaves in one write.
#pragma once

#include <string>
#include <string_view>

#include "platform/cell.h"
#include "platform/codepage.h"
#include "platform/colour.h"
#include "platform/terminal.h"

namespace talvine {

class TTerminalWriter {
 public:
  explicit TTerminalWriter(const TCodePage& codepage);

  // The terminal's size; rows and columns beyond it are clipped. Unknown
  // (-1) clips nothing.
  void SetClip(TTerminalSize size) { clip = size; }
  // How many colours the terminal shows (16, 256 or 1 << 24); others are
  // sent as the nearest it has.
  void SetColourDepth(int colours) { depth = colours; }
  // Row `row` (0-based) of `width` cells whose table colours are in
  // `table`; `pad` blanks the rest of the terminal row (a full redraw of a
  // screen narrower than the terminal).
  void Row(int row, const TCell* cells, int width, const TColourTable* table = nullptr, bool pad = false);
  // Erases every terminal row from `row` down (below a short screen).
  void ClearBelow(int row);
  void Cursor(int x, int y);
  void CursorVisible(bool visible);
  // CURSOR_TYPE: FullBlock 0, HalfBlock 1, SmallBlock 2, VBlock 3, WideVBlock 4.
  void CursorShape(int type);
  // The title in the console code page.
  void Title(std::string_view title);
  void Bell();
  // OSC 52: puts UTF-8 text on the terminal's clipboard.
  void Clipboard(std::string_view utf8);
  void Raw(std::string_view bytes) { buffer.append(bytes); }

  const std::string& Pending() const { return buffer; }
  // Takes what was collected (tests and the in-memory console).
  std::string Take();
  // Sends what was collected in one write.
  void Flush();

 private:
  // Moves the terminal's attributes to those of `cell`.
  void Style(const TCell& cell, const TColourTable* table);
  void Forget() { current_known = false; }

  const TCodePage& codepage;
  std::string buffer;
  TTerminalSize clip;
  int depth = 1 << 24;
  // What the terminal draws with now; unknown after every flush.
  bool current_known = false;
  TStyle current;
  TCell current_cell;  // the cell codes `current` came from, for the fast path
  const TColourTable* current_table = nullptr;
};

// The shortest SGR sequence that takes a terminal from `from` to `to`
// (from unknown: `known` false); empty when nothing changes.
std::string SgrChange(const TStyle& from, bool known, const TStyle& to);

}  // namespace talvine
