// Interactive mode: the console, the sessions named on the command line or
// filled in by the STD console style, and the main loop until the user
// leaves. The process ends here.
#pragma once

#include "app/command_line.h"
#include "app/startup_config.h"

namespace talvine {

[[noreturn]] void RunInteractive(const TArguments& args, const TStartupOptions& options);

// Takes the single-instance lock in the program home. True when another
// interactive Talvine already holds it.
bool AnotherInstanceRuns();

}  // namespace talvine
