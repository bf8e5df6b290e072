// Builds what the terminal is sent for a screen update: cursor positioning,
// SGR colours for the Windows attributes and the cells in UTF-8, collected
// so that one update leaves in one write.
#pragma once

#include <string>
#include <string_view>

#include "platform/cell.h"
#include "platform/codepage.h"
#include "platform/terminal.h"

namespace talvine {

class TTerminalWriter {
 public:
  explicit TTerminalWriter(const TCodePage& codepage);

  // The terminal's size; rows and columns beyond it are clipped. Unknown
  // (-1) clips nothing.
  void SetClip(TTerminalSize size) { clip = size; }
  // Row `row` (0-based) of `width` cells; `pad` blanks the rest of the
  // terminal row (a full redraw of a screen narrower than the terminal).
  void Row(int row, const TCell* cells, int width, bool pad = false);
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
  void Attribute(uint16_t attr);

  const TCodePage& codepage;
  std::string buffer;
  TTerminalSize clip;
  int current_attr = -1;  // unknown after every flush
};

// The SGR sequence for a Windows attribute (Windows 1 = blue, 4 = red;
// ANSI 1 = red, 4 = blue; intensity gives the bright colours).
std::string AttributeSgr(uint16_t attr);

}  // namespace talvine
