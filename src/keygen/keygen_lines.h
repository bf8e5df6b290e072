// Reading text files line by line with a bound on the line length, so that
// a file of one endless line costs no more memory than a short one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace talvine {

struct KeygenFileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using KeygenFilePtr = std::unique_ptr<FILE, KeygenFileClose>;
// Null when the file cannot be opened for reading (errno says why).
inline KeygenFilePtr KeygenOpenFile(const std::string& path) { return KeygenFilePtr(std::fopen(path.c_str(), "rb")); }

struct KeygenLine {
  std::string text;      // at most the limit, without its line end
  bool tooLong = false;  // the rest of the line was skipped
};

// False at the end of the file.
bool KeygenReadFileLine(FILE* file, size_t limit, KeygenLine* line);

}  // namespace talvine
