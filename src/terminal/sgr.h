// Select Graphic Rendition as xterm reads it: attributes 1-9 and their
// resets 21-29, the 8, bright 8, 256 and RGB colours, the defaults 39 and
// 49, with 38 and 48 in both the ';' and the ':' forms.
#pragma once

#include <string_view>
#include <vector>

#include "platform/colour.h"

namespace talvine {

// Applies the SGR parameters of a CSI ... m body ("1;38:2::255:0:0") to
// `style`; an empty body is 0, a reset. Returns 10 or 11 when the last font
// chosen was the primary or the alternate one (the line-drawing set), else 0.
int ApplySgr(std::string_view parameters, TStyle& style);
// The same for parameters already split (each a group of sub-parameters).
int ApplySgr(const std::vector<std::vector<int>>& groups, TStyle& style);

}  // namespace talvine
