// Pattern and subject from one input: the bytes before the first NUL are
// the pattern, the rest the subject.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  size_t split = nul ? static_cast<const uint8_t*>(nul) - data : size;
  std::string pattern(text, split);
  std::string subject = split < size ? std::string(text + split + 1, size - split - 1) : "";
  talvine::TRegExp expression(pattern);
  talvine::TRegExpGroups groups;
  if (expression.Match(subject, groups)) {
    for (int i = 0; i < groups.count && i < talvine::kRegExpGroups; ++i) {
      if (groups.start[i] > int(subject.size()) || groups.end[i] > int(subject.size()))
        __builtin_trap();
    }
  }
  std::vector<std::string> parts;
  try {
    expression.MatchGroups(subject, parts);
  } catch (const talvine::TException&) {
    if (expression.IsValid()) __builtin_trap();
  }
  return 0;
}
