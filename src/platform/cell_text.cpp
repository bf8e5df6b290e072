#include "platform/cell_text.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/codepage.h"

namespace talvine {

namespace {

// Widths that are not 1, as ranges of code points from U+0300 up; read
// once from wcwidth under C.UTF-8, whatever the process's own locale is.
struct TWidthRange {
  char32_t first, last;
  int8_t width;
};

std::vector<TWidthRange> ReadWidths() {
  std::vector<TWidthRange> ranges;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return ranges;
  locale_t before = uselocale(utf8);
  for (char32_t c = 0x300; c <= 0x10FFFF; ++c) {
    int w = wcwidth(static_cast<wchar_t>(c));
    if (w < 0) w = 1;
    if (w == 1) continue;
    if (!ranges.empty() && ranges.back().last + 1 == c && ranges.back().width == w)
      ranges.back().last = c;
    else
      ranges.push_back({c, c, static_cast<int8_t>(w)});
  }
  uselocale(before);
  freelocale(utf8);
  return ranges;
}

const std::vector<TWidthRange>& Widths() {
  static const std::vector<TWidthRange> ranges = ReadWidths();
  return ranges;
}

// Characters with marks, kept for the life of the process. A host could
// make endless new ones: the table stops growing at a bound.
constexpr size_t kMaxClusters = 8192;
constexpr size_t kMaxMarks = 4;

struct TClusters {
  std::mutex mutex;
  std::vector<std::u32string> text;
  std::map<std::u32string, char32_t> codes;
};

TClusters& Clusters() {
  static TClusters clusters;
  return clusters;
}

std::u32string ClusterText(char32_t c) {
  if (!IsCluster(c)) return std::u32string(1, c);
  TClusters& t = Clusters();
  std::lock_guard guard(t.mutex);
  const size_t i = c & ~kClusterBit;
  return i < t.text.size() ? t.text[i] : std::u32string(1, 0xFFFD);
}

}  // namespace

namespace {

// The Basic Multilingual Plane, where nearly all text is, by table.
struct TBmpWidths {
  uint8_t width[0x10000];
  TBmpWidths() {
    std::fill(std::begin(width), std::end(width), 1);
    for (const TWidthRange& r : Widths())
      for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c) width[c] = static_cast<uint8_t>(r.width);
  }
};

}  // namespace

int CellWidth(char32_t c) {
  if (c < 0x300) return 1;
  if (c < 0x10000) {
    static const TBmpWidths bmp;
    return bmp.width[c];
  }
  const auto& ranges = Widths();
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const TWidthRange& r) { return v < r.first; });
  if (it == ranges.begin()) return 1;
  --it;
  return c <= it->last ? it->width : 1;
}

char32_t JoinMark(char32_t base, char32_t mark) {
  std::u32string text = ClusterText(base);
  if (text.size() > kMaxMarks) return base;
  text += mark;
  TClusters& t = Clusters();
  std::lock_guard guard(t.mutex);
  auto found = t.codes.find(text);
  if (found != t.codes.end()) return found->second;
  if (t.text.size() >= kMaxClusters) return base;
  const char32_t code = kClusterBit | static_cast<char32_t>(t.text.size());
  t.text.push_back(text);
  t.codes.emplace(std::move(text), code);
  return code;
}

char32_t BaseOf(char32_t c) { return IsCluster(c) ? ClusterText(c)[0] : c; }

void AppendCellUtf8(std::string& out, char32_t c) {
  if (!IsCluster(c)) {
    AppendUtf8(out, c);
    return;
  }
  for (char32_t part : ClusterText(c)) AppendUtf8(out, part);
}

}  // namespace talvine
