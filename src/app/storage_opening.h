// Storage mode at start: with a store in the program home (and no "-cfg="),
// the store's password is asked and the configuration and the session logs
// live inside the store.
#pragma once

#include <string>

#include "app/command_line.h"

namespace talvine {

// True when the home holds the store and neither a "-cfg=" file nor one of
// the store's own commands (which ask for the password themselves) is given.
bool StorageModeWanted(const TArguments& args, const std::string& home);

// Asks the password up to three times and opens the store with "logs" and
// "keys" in it, then switches storage mode on. Returns false, with the
// reason shown, when it could not be opened.
bool OpenStorage(const std::string& home);

}  // namespace talvine
