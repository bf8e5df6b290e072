// The benchmarks log in to servers they started themselves: their host key
// is taken without a person to ask.
#pragma once

#include <string>

#include "foundation/string_reader.h"

namespace talvine {

class TYesReader : public TSessionStringReader {
 public:
  std::string ReadLine() override { return "yes"; }
};

}  // namespace talvine
