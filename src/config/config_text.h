// Small text helpers shared by the configuration reader and the host options.
#pragma once

#include <string>
#include <vector>

namespace talvine {

// Blanks, tabs, carriage returns, line feeds and vertical tabs off both ends.
std::string TrimConfigText(const std::string& text);

// Case-insensitive comparisons of ASCII names.
bool SameName(const std::string& a, const std::string& b);
bool StartsWithName(const std::string& text, const std::string& prefix);

// A decimal int that prints back identically with "%d": no "+", no leading
// zeros, no blanks, in range. False leaves `value` alone.
bool ParseExactDecimal(const std::string& text, int& value);
// A decimal int with an optional sign; blanks already trimmed.
bool ParseDecimal(const std::string& text, int& value);

// Splits at every occurrence of `separator`.
std::vector<std::string> SplitText(const std::string& text, char separator);

// A name with a directory part (or a drive-like ":") is used as given; any
// other name is placed in `directory`. An empty name stays empty.
std::string JoinWithDirectory(const std::string& directory, const std::string& name);

}  // namespace talvine
