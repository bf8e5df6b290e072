// A console without a terminal: it renders exactly as the terminal console
// does but keeps every write, and takes its input bytes from the test. Tests
// and benchmarks use it to see what would be written.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/text_console.h"

namespace talvine {

class TMemoryConsole : public TTextConsole {
 public:
  TMemoryConsole(int columns = 80, int rows = 25, const TCodePage& codepage = *TCodePage::Find("437"));

  // One WriteRows call.
  struct TRowsWrite {
    int screen, first, last;
    std::vector<std::string> text;  // the cell bytes of each row
  };
  std::vector<TRowsWrite> rows_writes;
  std::vector<std::pair<int, int>> cursor_moves;
  // Everything each update sent, one entry per write.
  std::vector<std::string> writes;
  int bells = 0;

  void Clear();
  // Bytes "typed" on the terminal, read by ReadInput.
  void Type(std::string_view bytes) { typed.emplace_back(bytes); }

  void WriteRows(int screen, int first, int last, const TLine* lines, int width) override;
  void SetCursor(int screen, int x, int y) override;
  std::pair<int, int> GetWindowSize() override { return {columns, rows}; }
  void Resize(int c, int r) override { columns = c, rows = r; }
  void Bell() override { ++bells; }

 protected:
  TWait WaitForInput(int milliseconds, std::string& bytes) override;
  void Emit(std::string_view bytes) override { writes.emplace_back(bytes); }
  TTerminalSize TerminalClip() override { return {columns, rows}; }
  bool Active() override { return true; }

 private:
  int columns, rows;
  std::deque<std::string> typed;
};

}  // namespace talvine
