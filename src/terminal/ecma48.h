// Well-formed ECMA-48 control sequences and control strings that a
// terminal description does not name: recognised by their shape so that
// they can be consumed instead of reaching the screen as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/termcap.h"

namespace talvine {

struct TEcmaSequence {
  enum TKind : uint8_t { kCsi, kOsc, kString, kEscape };
  TKind kind = kCsi;
  size_t length = 0;  // input bytes covered, terminator included
  // CSI: the parameter and intermediate bytes. OSC and the
  // other strings: the text between introducer and terminator.
  std::string_view body;
  uint8_t final_byte = 0;  // CSI only
  bool plain_parameters = true;  // CSI: no private marker, no intermediates
};

// Matches input that starts with ESC: CSI (ESC [ parameters intermediates
// final), OSC (ESC ] text, ended by BEL or ESC \), DCS, SOS, PM and APC
// (ESC P, X, ^, _ text ended by ESC \), and escape sequences with
// intermediates (ESC # 6, ESC ) B: ESC intermediates final). A byte the shape does not allow is
// NoMatch: the input is not such a sequence.
TSequenceResult ScanEcma48(const uint8_t* input, size_t length, TEcmaSequence& found);

// True when `b` introduces a control string (after ESC).
inline bool IsStringIntroducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// CSI parameters "1;38:2::255:0:0": one group per ';', sub-parameters
// split at ':'; an empty parameter is 0; numbers saturate.
std::vector<std::vector<int>> ParseEcmaParameters(std::string_view parameters);

}  // namespace talvine
