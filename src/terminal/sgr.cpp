#include "terminal/sgr.h"

#include <algorithm>

#include "terminal/ecma48.h"

namespace talvine {

namespace {

struct TFlagCode {
  int on;
  uint8_t flag;
};
constexpr TFlagCode kFlagsOn[] = {
    {1, kBold}, {2, kDim}, {3, kItalic}, {4, kUnderline}, {5, kBlink}, {6, kBlink}, {7, kReverse}, {8, kInvisible},
    {9, kStrike},
};

// "5;N" or "2;R;G;B" (also "2;ID;R;G;B" in the ':' form) from `values`;
// kNoColour when they form none.
constexpr TColour kNoColour = 0xFFFFFFFF;

TColour ExtendedColour(const int* values, size_t count, size_t& used, bool colon_form) {
  if (count >= 2 && values[0] == 5) {
    used = 2;
    if (values[1] < 0 || values[1] > 255) return kNoColour;
    return PaletteColour(values[1]) | (values[1] < 16 ? kIndexedForm : 0);
  }
  if (count >= 4 && values[0] == 2) {
    // The ':' form may carry a colour space ID before the components.
    const int* rgb = colon_form && count >= 5 ? values + 2 : values + 1;
    used = colon_form ? count : 4;
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return RgbColour(c(rgb[0]), c(rgb[1]), c(rgb[2]));
  }
  used = count;  // an unusable colour takes the rest: none of it is meant as attributes
  return kNoColour;
}

void ApplyOne(int p, TStyle& style) {
  switch (p) {
    case 0: style = TStyle{}; return;
    case 21: style.flags |= kUnderline; return;  // doubly underlined, as xterm shows it
    case 22: style.flags &= ~(kBold | kDim); return;
    case 23: style.flags &= ~kItalic; return;
    case 24: style.flags &= ~kUnderline; return;
    case 25: style.flags &= ~kBlink; return;
    case 27: style.flags &= ~kReverse; return;
    case 28: style.flags &= ~kInvisible; return;
    case 29: style.flags &= ~kStrike; return;
    case 39: style.fg = kDefaultColour; return;
    case 49: style.bg = kDefaultColour; return;
  }
  for (const TFlagCode& f : kFlagsOn)
    if (f.on == p) {
      style.flags |= f.flag;
      return;
    }
  if (p >= 30 && p <= 37) style.fg = PaletteColour(p - 30);
  else if (p >= 40 && p <= 47) style.bg = PaletteColour(p - 40);
  else if (p >= 90 && p <= 97) style.fg = PaletteColour(p - 90 + 8);
  else if (p >= 100 && p <= 107) style.bg = PaletteColour(p - 100 + 8);
}

}  // namespace

int ApplySgr(const std::vector<std::vector<int>>& groups, TStyle& style) {
  int font = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::vector<int>& group = groups[i];
    const int p = group[0];
    if (group.size() > 1) {
      // Sub-parameters belong to their own parameter alone.
      if (p == 38 || p == 48) {
        size_t used = 0;
        const TColour colour = ExtendedColour(group.data() + 1, group.size() - 1, used, true);
        if (colour != kNoColour) (p == 38 ? style.fg : style.bg) = colour;
      } else if (p == 4) {
        // 4:0 no underline; 4:1 to 4:5 the kinds of underline, shown as one.
        if (group[1] == 0) style.flags &= ~kUnderline;
        else style.flags |= kUnderline;
      } else {
        ApplyOne(p, style);
      }
      continue;
    }
    if (p == 38 || p == 48) {
      std::vector<int> rest;
      for (size_t j = i + 1; j < groups.size(); ++j) rest.push_back(groups[j][0]);
      if (rest.empty()) continue;
      size_t used = 0;
      const TColour colour = ExtendedColour(rest.data(), rest.size(), used, false);
      if (colour != kNoColour) (p == 38 ? style.fg : style.bg) = colour;
      i += used;
      continue;
    }
    if (p == 10 || p == 11) font = p;
    ApplyOne(p, style);
  }
  return font;
}

int ApplySgr(std::string_view parameters, TStyle& style) { return ApplySgr(ParseEcmaParameters(parameters), style); }

}  // namespace talvine
