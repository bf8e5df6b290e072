// Remote paths go into commands that a POSIX shell on the host reads.
#pragma once

#include <string>

namespace talvine {

// `text` as one word for a POSIX shell: inside single quotes, where nothing
// is special, with each embedded single quote written as '\''.
std::string QuoteForShell(const std::string& text);

}  // namespace talvine
