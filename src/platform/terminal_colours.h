// How many colours the terminal Talvine runs in can show: COLORTERM
// (truecolor or 24bit: RGB), else the `colors` number of its terminfo
// entry (256 or more: the 256-colour palette), else the 16 colours every
// colour terminal has.
#pragma once

#include <string>
#include <string_view>

namespace talvine {

int TerminalColourDepth();

// The same from given values (tests): `terminfo_colors` is -1 when the
// entry is unknown.
int ColourDepthOf(std::string_view colorterm, int terminfo_colors);

// The `colors` number of a compiled terminfo entry; -1 when the bytes are
// no such entry or it has none.
int TerminfoColors(std::string_view compiled);

}  // namespace talvine
