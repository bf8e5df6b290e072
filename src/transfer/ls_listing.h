// Lines of "ls -Al" / "ls -ld" output (LC_TIME=C) as directory entries.
#pragma once

#include <string>

#include "transfer/filer.h"

namespace talvine {

// True when `line` looks like an entry line (this leaves out "total").
bool IsListingLine(const std::string& line);
// The entry of one listing line of directory `directory`; raises
// SSHFILER_ERROR_BAD_MASK when the mode field is not 10 characters.
TFileEntry ParseListingLine(const std::string& line, const std::string& directory);

}  // namespace talvine
