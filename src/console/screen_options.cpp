/*
 * Copies every option a screen reads from the host record into a fresh TScreenOptions. All fields
 * are overwritten, so the struct's defaults apply only where a screen has no options attached.
 */
#include "console/screen_options.h"

namespace talvine {

TScreenOptions ScreenOptionsFrom(const THostConfig& host) {
  TScreenOptions o;
  o.enable_beep = host.EnableBeep();
  o.max_scroll_size = host.MaxScrollSize();
  o.color_fg = host.ColorFg();
  o.color_bg = host.ColorBg();
  o.selection_type = host.Selection();
  o.selection_color_fg = host.SelectionColorFg();
  o.selection_color_bg = host.SelectionColorBg();
  o.selection_trim = host.SelectionTrim();
  o.cursor_block = host.CursorBlock();
  o.cursor_type = host.CursorType();
  o.keep_selection = host.KeepSelection();
  return o;
}

}  // namespace talvine
