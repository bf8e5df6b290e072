// One virtual screen of the console: a character grid with its cursor,
// colours, scroll region, scroll-back history, selection and saved cursor.
// Every operation takes the screen's lock; writers change the grid here and
// then ask the console to update what the terminal shows.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console_types.h"
#include "foundation/threads.h"
#include "platform/codepage.h"
#include "platform/colour.h"

namespace talvine {

class TConsole;

// What the window shows of a screen: the grid with history view, taskbar,
// selection and block cursor applied, and where the cursor goes.
struct TComposedScreen {
  std::vector<TLine> lines;
  int cursor_x = 0, cursor_y = 0;
  bool cursor_visible = true;
  int cursor_type = -1;  // the host's CURSOR_TYPE; -1 without host options
};

class TConsoleScreen {
 public:
  TConsoleScreen(TConsole& console, int index);

  // Re-entrant; the console lock, when needed, is always taken first.
  TCriticalSection lock;

  int Index() const { return index; }
  bool InUse();

  // Output. PutChar takes a byte in the console code page (controls act);
  // PutGlyph a Unicode character from a host that speaks it: a wide one
  // takes two cells, a combining mark joins the character before it.
  void PutChar(uint8_t c);
  void PutGlyph(char32_t c);
  void WriteText(std::string_view text);

  // Cursor.
  void GotoXY(int x, int y);
  void GotoX(int x);
  void GotoY(int y);
  void MoveBy(int dx, int dy);
  // The host's saved cursor (sc, rc): one per screen, as terminals keep,
  // so that a host repeating sc cannot make it grow. PopCursor goes back to
  // the last position saved, as often as asked; before any save it does
  // nothing.
  void PushCursor();
  void PopCursor();

  // Lines and cells.
  void ScrollUp();
  void InsertLines(int n);
  void DeleteLines(int n);
  void InsertBlanks(int n);
  void DeleteChars(int n);
  void EraseChars(int n);
  void EraseToEndOfLine();
  void EraseToStartOfLine();
  void EraseLine();
  void EraseToEndOfScreen();
  void EraseToStartOfScreen();
  void SetScrollRegion(int top, int bottom);
  // The rows that scroll, first and last; the whole screen when the region
  // set does not fit it.
  std::pair<int, int> ScrollRegion();

  // Attributes. A screen draws with Windows console attributes until its
  // host's emulator asks for SGR colours: then blanks are the terminal's
  // default colours and SetStyle sets what new cells show.
  void UseSgrColours();
  bool SgrColours() const { return sgr_colours; }
  void SetStyle(const TStyle& style);
  TStyle Style();
  void ResetAttributes();
  void SetAttribute(uint16_t a);
  void SetBold();
  void SetNormalIntensity();
  void SetReverse();
  void ClearReverse();
  void SetBlink();
  void ClearBlink();
  void SetForeground(int c);
  void SetBackground(int c);

  void SetAutoWrap(bool on);
  void SetBackspaceWrap(bool on);
  // Attaches a copy of the session's options; nullptr detaches them.
  void SetHostOptions(const TScreenOptions* options);
  std::optional<TScreenOptions> HostOptions();

  std::pair<int, int> GetSize();
  void SetSize(int columns, int rows);
  // A new size that keeps what is on the screen (the window changed size).
  void Resize(int columns, int rows);
  // A host's screen: a taskbar shown at the bottom gets a row of its own
  // below the screen instead of covering the host's last row.
  void SetTaskbarRow(bool on);
  bool TaskbarRow();
  void SaveLines();
  void RestoreSavedLines();

  // The alternate screen of full-screen programs: a grid of its own without
  // history; the main grid and its history come back as they were.
  void SetAlternateScreen(bool on);
  bool AlternateScreen();
  // The host's cursor visibility (DECTCEM, mode 25).
  void SetHostCursorVisible(bool visible);
  // Erases every row; the cursor stays.
  void EraseScreen();

  // Scroll-back view.
  void SetScrollbackView(bool on);
  bool ScrollbackView();
  int ViewOffset();
  // Moves the view (TScrollDirection) and redraws it when it moved.
  void ScrollView(int direction);

  // Selection, in selection coordinates (y = view offset - row; y > 0 is a
  // history line).
  void SetSelection(int x1, int y1, int x2, int y2);
  void SetSelectionEnd(int x2, int y2);
  void ClearSelection();
  void SelectWord(int x, int y);
  bool HasSelection();
  void GetSelection(int& x1, int& y1, int& x2, int& y2);
  // The selected text in UTF-8.
  std::string SelectionText();

  // Inspection (tests and the console). Cell, RowText and HistoryText
  // show the cells as console code page bytes, one per column; UnicodeCell
  // and RowUtf8 as they are held.
  int CursorX();
  int CursorY();
  bool PendingWrap();
  uint16_t Attribute();
  TCell Cell(int x, int y);
  TCell UnicodeCell(int x, int y);
  // The colours and attributes of a cell, table colours resolved.
  TStyle CellStyle(int x, int y);
  // The RGB colours that cells of this screen point into; read under the
  // screen's lock.
  const TColourTable& Colours() const { return colours; }
  std::string RowText(int y);
  std::string RowUtf8(int y);
  size_t HistorySize();
  // History line `n`, 1 being the newest.
  std::string HistoryText(int n);

  // Composition for display; the live grid is left as it was.
  TComposedScreen Compose();

 private:
  friend class TConsole;

  void Init(int columns, int rows);
  void Free();
  int RegionTop() const;
  int RegionBottom() const;
  void Backspace();
  // GotoXY that leaves the pending wrap as it is.
  void RestoreCursor(int nx, int ny);
  void NewLineForGlyph();
  // Writing over half of a wide character blanks its other half.
  void BreakWide(TLine& line, int column);
  // Blanks halves of wide characters whose other half is gone.
  void RepairWide(TLine& line);
  void JoinToPrevious(char32_t mark);
  std::string LineText(const TLine& line) const;
  void ApplyColourOverride();
  void DrawTaskbar();
  void HighlightSelection(int view);
  static void Highlight(TCell& cell, const TScreenOptions& options);
  const TLine* SelectionRow(int y) const;
  void StreamRange(int y, int& from, int& to) const;
  // The columns of selected row `y` in a line of `line_width` cells.
  void SelectedColumns(int y, int line_width, int& from, int& to) const;
  static void WholeCharacters(const TLine& line, int& from, int& to);
  void FillBlank(TLine& line, int from, int to, const TCell& erased);
  // What erasing leaves, and what a line scrolled in or inserted holds.
  TCell EraseCell() const;
  TCell LineBlank() const;
  void ConsolePen();
  // A full colour table keeps only the colours some cell still shows.
  void CollectColours();
  void AddToHistory();

  TConsole& console;
  const TCodePage& codepage;
  const int index;
  bool in_use = false;
  int width = 0, height = 0;
  int x = 0, y = 0;
  bool pending_wrap = false;
  bool keep_pending_wrap = false;
  std::vector<TLine> lines;
  std::vector<TLine> shown;  // what the window shows, for the changed band
  std::vector<TLine> recycled;  // rows shown before, reused by Compose
  std::vector<TLine> saved;
  int saved_x = 0, saved_y = 0;  // the cursor that goes with `saved`
  bool saved_valid = false;
  TLine blank;
  TCell blank_cell = kBlankCell;
  bool sgr_colours = false;
  TColourTable colours;
  uint16_t attribute = kBlankAttribute;
  TCell pen = kBlankCell;  // what written characters copy
  TStyle style;
  bool reverse = false, bold = false;
  bool autowrap = false, backspace_wrap = false;
  int region_top = 0, region_bottom = 0;
  bool cursor_saved = false;
  int16_t cursor_saved_x = 0, cursor_saved_y = 0;
  std::deque<TLine> history;
  // The grid and history not shown: the main screen's while the alternate
  // one is shown, and the other way round.
  bool alternate = false;
  bool host_cursor_visible = true;
  std::vector<TLine> other_lines;
  std::deque<TLine> other_history;
  bool view = false;
  int view_offset = 0;
  int16_t sel_x1 = kNoSelection, sel_y1 = kNoSelection, sel_x2 = kNoSelection, sel_y2 = kNoSelection;
  std::optional<TScreenOptions> options;
  bool composing = false;  // taskbar text must not reach the history
  bool taskbar_row = false;
};

}  // namespace talvine
