// A program home without a configuration gets one that lists every option.
#pragma once

#include <string>

namespace talvine {

// When `config_path` does not exist: writes the built-in configuration to
// it. Either way copies the shipped termcap.ini beside it unless one is
// there. Returns true when it wrote the configuration.
// With a UTF-8 locale the written default section names TERM = xterm.
bool SeedProgramHome(const std::string& config_path, bool utf8_locale = false);

// LC_ALL, LC_CTYPE or LANG (the first one set) names UTF-8.
bool LocaleIsUtf8();

// Copies the shipped termcap.ini into `directory` unless one is there: host
// sessions need it whichever configuration file was read.
void SeedTermcap(const std::string& directory);

}  // namespace talvine
