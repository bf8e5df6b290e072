// The copy command's masks: "*", "?", "[...]" sets and "\" escapes.
#pragma once

#include <string>

namespace talvine {

// True when the whole of `name` matches `mask`; "*" alone matches all.
bool WildcardMatch(const std::string& mask, const std::string& name);

}  // namespace talvine
