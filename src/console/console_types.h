// Values shared by the console, its screens and their users: colours,
// selection kinds, taskbar positions, cursor types, and the host options a
// screen consults.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cell.h"

namespace talvine {

using TLine = std::vector<TCell>;

enum TColor : int {
  clBlack, clBlue, clGreen, clCyan, clRed, clMagenta, clBrown, clLightGray,
  clDarkGray, clLightBlue, clLightGreen, clLightCyan, clLightRed, clLightMagenta, clYellow, clWhite,
  clUnchanged, clHighlight,
};

enum TSelectionType : int { stBlock = 0, stStream = 1, stStreamLines = 2 };
enum TTaskbarPosition : int { tbBottom = 0, tbLeft = 1, tbTop = 2, tbRight = 3 };
enum TCursorType : int { ctFullBlock, ctHalfBlock, ctSmallBlock, ctVBlock, ctWideVBlock };

// Directions of TConsoleScreen::ScrollView.
enum TScrollDirection : int {
  sdOldest = 0, sdNewest = 1, sdPageBack = 2, sdPageForward = 3, sdLineBack = 4, sdLineForward = 5,
};

constexpr int16_t kNoSelection = -1000;

// The host options a screen consults, with the defaults of a host record.
// The session copies them from its host record when it attaches them.
struct TScreenOptions {
  bool enable_beep = true;
  int max_scroll_size = 1024;
  int color_fg = clUnchanged;
  int color_bg = clUnchanged;
  int selection_type = stBlock;
  int selection_color_fg = clUnchanged;
  int selection_color_bg = clHighlight;
  bool selection_trim = false;
  bool cursor_block = false;
  int cursor_type = ctSmallBlock;
  bool keep_selection = false;
};

}  // namespace talvine
