// The program's home: where the configuration, termcap.ini, keys, logs and
// known-hosts files live. $TALVINE_HOME when set, else ~/.talvine.
#pragma once

#include <string>

namespace talvine {

// The user's own home directory: $HOME, else the password database's entry.
std::string UserHomePath();

// "~" alone or a leading "~/" replaced by the user's home; other paths as given.
std::string ExpandUserHome(const std::string& path);

// The home directory's path (not created).
std::string ProgramHomePath();

// Creates the home with mode 0700 when missing and makes it the current
// directory. Raises TException when it cannot be made or entered.
std::string EnterProgramHome();

// `path` made absolute against `base` when it is relative.
std::string AbsolutePath(const std::string& path, const std::string& base);

// The current directory.
std::string CurrentDirectory();

}  // namespace talvine
