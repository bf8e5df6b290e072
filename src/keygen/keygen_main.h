// The key tool: making key pairs and managing key files from the command
// line ("talvine -keygen ..." and "talvine -X=FILE").
#pragma once

#include <string>
#include <vector>

namespace talvine {

// `arguments[0]` is the "-keygen" switch itself; the exit status. A key
// file named with a directory part is taken relative to `startDirectory`
// (where the user started the program); a bare name lives in KEY_DIRECTORY.
int KeygenMain(const std::vector<std::string>& arguments, const std::string& startDirectory = "");
// Converts an SSH2 key file named as given; the exit status.
int KeygenImport(const std::string& path);

}  // namespace talvine
