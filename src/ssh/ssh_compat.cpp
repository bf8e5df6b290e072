#include "ssh/ssh_compat.h"

namespace talvine {

namespace {

struct CompatRow {
  const char* prefix;
  uint32_t flags;
};

// Order matters: "2.0.13" starts with "2.0.1" and is taken by that row.
constexpr CompatRow kCompatTable[] = {
    {"2.4.0", 0x10},     {"2.3.0", 0x2004},    {"2.2.0", 0x2004},
    {"2.1.0", 0x12055},  {"2.0.1", 0x1225F},   {"2.0.13", 0x1225F},
};

}  // namespace

uint32_t CompatFlagsFor(const std::string& softwareVersion) {
  for (const CompatRow& row : kCompatTable)
    if (softwareVersion.rfind(row.prefix, 0) == 0) return row.flags;
  return 0;
}

}  // namespace talvine
