// Program entry: loads the catalogue, reads the command line and the
// configuration, and takes exactly one mode (help, key tool, scp or
// interactive).
#pragma once

namespace talvine {

int TalvineMain(int argc, char** argv);

// Prints "Press Enter to close." and reads one line from standard input
// (end of input ends the wait too).
void PressEnterPrompt();

}  // namespace talvine
