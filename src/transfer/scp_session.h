// The copy command: "talvine -scp [options] SOURCE TARGET" copies files or
// (with "-r") trees between this machine and a host reached by SSH.
#pragma once

#include <string>
#include <vector>

namespace talvine {

// Runs the copy command with the program's arguments; local paths are
// relative to `startDirectory`. Returns the exit status: 0 when all was
// copied, 1 on any failure (after printing the error).
int RunScpCommand(const std::vector<std::string>& args, const std::string& startDirectory);

}  // namespace talvine
