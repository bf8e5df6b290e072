// The line dispatcher of the configuration file: options, keywords,
// sections, recode tables and scripts, read from one stream.
#pragma once

#include <istream>
#include <string>

#include "config/host_config.h"

namespace talvine {

class TConfigReader {
 public:
  explicit TConfigReader(std::istream& in) : in_(in) {}

  // Reads to the end into GlobalConfig(); raises TException on the first error.
  void ReadAll();

 private:
  // Next line, counted and trimmed; false at the end of the stream.
  bool NextLine(std::string& line);
  // Next line of a block that must end with "}" (empty and "#" lines skipped).
  std::string NextBlockLine();
  void Dispatch(const std::string& line, THostConfig& target, bool in_section);
  void ReadSection(const std::string& line, size_t keyword_length, int kind);
  void ReadRecodeTable(const std::string& line, size_t keyword_length);
  void ReadScript(const std::string& value, THostConfig& target);

  std::istream& in_;
};

}  // namespace talvine
