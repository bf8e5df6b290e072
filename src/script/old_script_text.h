// The text rules of the classic script: quoted strings and their escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvine {

// The position of the double quote that closes the string opened at
// `open`, skipping every backslash with the character after it; npos when
// the string does not close.
size_t OldScriptClosingQuote(std::string_view line, size_t open);

// The escapes resolved left to right: \" \\ \^ as themselves, \DDD decimal
// and \xHH hexadecimal byte values (modulo 256), ^c the byte c - 64. At a
// backslash followed by anything else `bad` is set and the rest is kept as
// it is.
std::string OldScriptResolve(std::string_view text, bool& bad);

}  // namespace talvine
