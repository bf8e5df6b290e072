// Reading and writing the configuration file.
#pragma once

#include <iosfwd>
#include <string>

namespace talvine {

// Reads one file into GlobalConfig(). Errors raise TException whose last
// line is "Configuration file: " and the file's full path.
void LoadConfigFile(const std::string& path);
// The same for text already in memory; `file_name` is what errors quote.
void LoadConfigText(const std::string& text, const std::string& file_name);

// The whole configuration as a commented file (never holding a password).
void WriteConfigFile(std::ostream& out);
// Writes it to `path`, replacing the file, readable by the user only.
void WriteConfigFileTo(const std::string& path);

}  // namespace talvine
