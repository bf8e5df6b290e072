// The fixed tables a terminal description is completed and read with: the
// output capabilities in matching order with their defaults, the standard
// keys, the key names and modifier marks of bindings.
#pragma once

#include <cstdint>
#include <span>

namespace talvine {

struct TOutputCapability {
  const char* name;
  const char* fallback;  // null: no default
  bool matchable;
};

struct TStandardKey {
  const char* name;
  uint16_t code;
  const char* fallback;  // null: no default
};

struct TKeyName {
  const char* name;
  uint16_t code;
};

struct TModifierMark {
  const char* mark;
  uint32_t mask;
};

// 112 entries; the order decides which capability wins a match.
std::span<const TOutputCapability> OutputCapabilities();
std::span<const TStandardKey> StandardKeys();
// Searched in order: VK_F10..VK_F12 come before VK_F1.
std::span<const TKeyName> BindingKeyNames();
std::span<const TModifierMark> ModifierMarks();

}  // namespace talvine
