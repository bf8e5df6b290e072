/*
 * Records what the terminal console would do, for a test to inspect: each rows write is kept with
 * its cell bytes, each cursor move by position, and each emitted write and bell is counted. Input
 * comes from the queue Type fills. WriteRows and SetCursor still pass their calls on to
 * TTextConsole, so the rendering logic runs unchanged.
 */
#include "console/memory_console.h"

#include "platform/cell_text.h"

namespace talvine {

TMemoryConsole::TMemoryConsole(int columns, int rows, const TCodePage& codepage)
    : TTextConsole(false, codepage), columns(columns), rows(rows) {
  SetNewScreenSize(columns, rows);
}

void TMemoryConsole::Clear() {
  rows_writes.clear();
  cursor_moves.clear();
  writes.clear();
  bells = 0;
}

void TMemoryConsole::WriteRows(int screen, int first, int last, const TLine* lines, int width) {
  TRowsWrite w{screen, first, last, {}};
  for (int r = 0; r <= last - first; ++r) {
    std::string s;
    // Each cell's base character is mapped back to its code-page byte, so every row string is
    // exactly width bytes long.
    for (int x = 0; x < width; ++x) s += static_cast<char>(CodePage().CellByte(BaseOf(lines[r][x].ch)));
    w.text.push_back(std::move(s));
  }
  rows_writes.push_back(std::move(w));
  TTextConsole::WriteRows(screen, first, last, lines, width);
}

void TMemoryConsole::SetCursor(int screen, int x, int y) {
  cursor_moves.emplace_back(x, y);
  TTextConsole::SetCursor(screen, x, y);
}

TTextConsole::TWait TMemoryConsole::WaitForInput(int, std::string& bytes) {
  // Nothing more typed: as if the wait ran out.
  if (typed.empty()) return kTimeout;
  bytes = std::move(typed.front());
  typed.pop_front();
  return kBytes;
}

}  // namespace talvine
