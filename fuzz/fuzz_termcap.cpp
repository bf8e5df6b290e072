// A termcap file and a terminal type from one input: the first line is the
// type, the rest the file. A built description is then used the way the
// emulator uses it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "foundation/exception.h"
#include "terminal/termcap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_termcap_" + std::to_string(getpid()) + ".ini";
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t line = input.find('\n');
  std::string type = input.substr(0, line);
  std::string file = line == std::string::npos ? "" : input.substr(line + 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  try {
    talvine::TTermcap termcap(type, path);
    termcap.Get("ac");
    termcap.GetCapability("bool_am");
    for (uint16_t code : {8, 9, 13, 27, 33, 38, 65, 112, 121, 123})
      for (uint32_t state : {0u, 0x01u, 0x08u, 0x10u, 0x1Fu}) termcap.GetKeyBinding(code, state);
    termcap.GetKeySequence(121);
    // Feed the file's own bytes as host output.
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    for (size_t p = 0; p < file.size();) {
      talvine::TFoundSequence found;
      auto result = termcap.FindSequence(bytes + p, file.size() - p, found);
      if (result == talvine::TSequenceResult::Match) {
        if (found.length == 0 || found.length > file.size() - p) __builtin_trap();
        p += found.length;
      } else {
        ++p;
      }
    }
  } catch (const talvine::TException&) {
  }
  return 0;
}
