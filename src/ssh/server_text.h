// Text a server sends for the user to read (the login banner): it reaches
// a terminal, so nothing in it may act as a control sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvine {

// `text` as it may be shown: printable ASCII, tabs, line ends and UTF-8
// characters stay; every other byte (C0 and C1 controls, DEL, broken
// UTF-8) is written as a backslash and three octal digits, as `ls -b`
// does. CR LF becomes LF. At most `maxLines` lines of `maxBytes` input
// bytes are taken; a cut text ends with a line saying so. The result ends
// with a line end unless it is empty.
std::string ShownServerText(std::string_view text, size_t maxBytes, int maxLines);

}  // namespace talvine
