// The command line as the entry routine examines it.
#pragma once

#include <string>
#include <vector>

namespace talvine {

using TArguments = std::vector<std::string>;  // [0] is the program name

// Overwrites the value of every "-pw" (the copy command's password) in the
// process's own argument vector, which every local user can read in
// /proc/PID/cmdline; the caller has copied the arguments before.
void HideCommandLinePasswords(int argc, char** argv);

// "--x" becomes "-x" for every argument after the program name.
void NormaliseArguments(TArguments& args);

bool IsHelpSwitch(const std::string& arg);
// True when some argument after the program name is a help switch.
bool WantsHelp(const TArguments& args);
// True when "-nologo" stands anywhere, the program name's slot included.
bool WantsNoLogo(const TArguments& args);

// Index of the first argument equal to `word` (from `first` on), or -1.
int FindArgument(const TArguments& args, const std::string& word, size_t first);
// Index of the first argument after the program name starting with `prefix`, or -1.
int FindArgumentPrefix(const TArguments& args, const std::string& prefix);

// The arguments that name hosts: not empty and not starting with "-".
std::vector<std::string> HostArguments(const TArguments& args);

}  // namespace talvine
