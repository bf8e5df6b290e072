// Names and texts from the host on their way to the user's terminal.
#pragma once

#include <string>

namespace talvine {

// `text` with every control character shown as "?": C0 controls, DEL and
// the C1 controls, whether as UTF-8 or as single bytes that an 8-bit
// terminal would obey (CSI, OSC). Letters of any code page stay as they are.
std::string PrintableText(const std::string& text);
// The same for a message that may quote the host: its line ends ("\r\n"
// where messages are wrapped, "\n") stay line ends.
std::string PrintableLines(const std::string& text);

}  // namespace talvine
