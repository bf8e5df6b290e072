/*
 * Works out how many colours the terminal shows. TerminalColourDepth takes COLORTERM and looks up
 * the compiled terminfo entry for TERM. It tries each directory from TerminfoDirectories in order,
 * first under the entry's first letter and then under that letter in hex. It reads the entry's
 * `colors` number with TerminfoColors, and ColourDepthOf then turns COLORTERM and that number into
 * a depth.
 */
#include "platform/terminal_colours.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace talvine {

namespace {

constexpr int kRgbDepth = 1 << 24;
constexpr int kColorsIndex = 13;  // `colors` among the numbers of term(5)

// Reads a little-endian signed 16-bit value, so the bytes FF FF give -1.
int Short(std::string_view b, size_t at) { return int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  char buffer[4096];
  // The `gcount() > 0` test keeps the last partial block that `read` failed on at end of file; a
  // missing, empty or oversized file all come back empty, which callers take as "not found".
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, size_t(in.gcount()));
    if (bytes.size() > 65536) return {};  // no terminfo entry is this large
  }
  return bytes;
}

// The places term(5) names, in its order.
std::vector<std::string> TerminfoDirectories() {
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.push_back(t);
  if (const char* home = std::getenv("HOME"); home && *home) dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.emplace_back(dir);
  return dirs;
}

}  // namespace

int TerminfoColors(std::string_view b) {
  // The header is six 16-bit values, 12 bytes.
  if (b.size() < 12) return -1;
  const int magic = Short(b, 0);
  const bool wide = magic == 01036;  // numbers of 32 bits
  if (magic != 0432 && !wide) return -1;
  const int names = Short(b, 2), bools = Short(b, 4), numbers = Short(b, 6);
  // `colors` is number 13, so the numbers section needs at least 14 entries.
  if (names < 0 || bools < 0 || numbers <= kColorsIndex) return -1;
  // Example: 40 name bytes and 37 booleans give 89, padded to 90; with 2-byte numbers, 90 + 2 × 13
  // = 116, so the entry needs at least 118 bytes.
  size_t at = 12 + size_t(names) + size_t(bools);
  if (at % 2) ++at;  // numbers start on an even byte
  const size_t width = wide ? 4 : 2;
  at += width * kColorsIndex;
  if (at + width > b.size()) return -1;
  if (!wide) return Short(b, at);
  // Little-endian signed 32-bit value.
  return int32_t(uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
                 uint32_t(uint8_t(b[at + 3])) << 24);
}

int ColourDepthOf(std::string_view colorterm, int terminfo_colors) {
  // Only these two exact strings count; any other COLORTERM falls back to terminfo.
  if (colorterm == "truecolor" || colorterm == "24bit") return kRgbDepth;
  if (terminfo_colors >= 256) return 256;
  return 16;
}

int TerminalColourDepth() {
  const char* colorterm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  int colors = -1;
  const std::string name = term ? term : "";
  // A name with '/' or a leading '.' is not looked up, so the path stays inside each directory.
  if (!name.empty() && name.find('/') == std::string::npos && name[0] != '.') {
    for (const std::string& dir : TerminfoDirectories()) {
      std::string bytes = ReadSmallFile(dir + "/" + name[0] + "/" + name);
      if (bytes.empty()) {
        static constexpr char kHex[] = "0123456789abcdef";
        // The first byte in two lowercase hex digits, for example 'x' gives "78".
        const std::string hex{kHex[uint8_t(name[0]) >> 4], kHex[name[0] & 15]};
        bytes = ReadSmallFile(dir + "/" + hex + "/" + name);
      }
      if (bytes.empty()) continue;
      // The first entry found ends the search, even if it has no `colors` number (-1, which gives
      // 16).
      colors = TerminfoColors(bytes);
      break;
    }
  }
  return ColourDepthOf(colorterm ? colorterm : "", colors);
}

}  // namespace talvine
