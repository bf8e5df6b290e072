// The catalogue's text format: "KEY = text" lines, "#" comments, quoted
// texts and the \r \n \t \" escapes. Shared by the loader and the build tool
// that embeds the catalogue.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace talvine {

using TCatalogue = std::map<std::string, std::string>;

// Parses a whole catalogue text; a line without "=" raises TException.
// When a key occurs twice the first text is kept.
TCatalogue ParseCatalogue(std::string_view text);

}  // namespace talvine
