// The records of the scp protocol's stream: "C0644 SIZE NAME" for a file,
// "D0755 0 NAME" for a directory, and the helpers both ends need.
#pragma once

#include <cstdint>
#include <string>

namespace talvine {

struct TScpRecord {
  char kind = 0;  // 'C' or 'D'
  uint32_t mode = 0;
  uint64_t size = 0;
  std::string name;
};

// `text` is one record line without its line feed. Mode and size must be
// plain octal and decimal numbers, one blank apart, before the name.
bool ParseScpRecord(const std::string& text, TScpRecord& out);
// The last component of `path`, trailing slashes left out, as the scp
// source names it.
std::string ScpBaseName(std::string path);
std::string DropLineEnd(std::string line);

}  // namespace talvine
