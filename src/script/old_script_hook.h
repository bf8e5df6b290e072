// How a terminal emulator runs its host's classic script: started with the
// emulator, fed every byte the host prints as text, and dropped once it
// has stopped. Why a script stopped, other than by reaching its end, is written
// on the session's screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/old_script.h"

namespace talvine {

class THostConfig;
class TConsoleScreen;

// The host's classic script (a file or inline text), or none. A script
// file named without a directory is found in the current directory, the
// program home. A script that cannot start says so on `screen`.
std::unique_ptr<TOldScript> StartOldScript(const THostConfig& host, TConsoleScreen& screen);

// Gives the script one byte the host printed; returns what the script
// sends. A script that has stopped takes no more.
std::string FeedOldScript(TOldScript& script, uint8_t byte);

// After a read: a script that has stopped is discarded, and why it stopped
// is written on `screen` below what the host printed.
void DropStoppedOldScript(std::unique_ptr<TOldScript>& script, TConsoleScreen& screen);

}  // namespace talvine
