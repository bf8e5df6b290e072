// Reading one entry of a termcap file: the header found by a pattern, the
// body lines of ":name=value" and ":name" items, tc= references.
#include <algorithm>
#include <fstream>

#include "foundation/exception.h"
#include "foundation/regexp.h"
#include "terminal/termcap.h"

namespace talvine {
namespace {

// A chain of tc= this long is a mistake, not a description.
constexpr size_t kMaxTcDepth = 32;

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Lines of any length are taken whole (each line is read once); a carriage
// return before the line feed belongs to the line end.
class TTermcapLines {
 public:
  TTermcapLines(const std::string& fileName) : stream(fileName, std::ios::binary) {}
  bool IsOpen() const { return stream.is_open(); }
  int Number() const { return number; }

  // Reads and trims the next line; an empty line at the end of the file.
  bool Next(std::string& line) {
    ++number;
    if (!std::getline(stream, line)) {
      line.clear();
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
      line.clear();
    } else {
      line.erase(line.find_last_not_of(" \t") + 1);
      line.erase(0, first);
    }
    return true;
  }

 private:
  std::ifstream stream;
  int number = 0;
};

// The type is found as a whole name: after the line start or "|", before
// ":" or "|".
std::string HeaderPattern(const std::string& type) {
  std::string escaped;
  for (char c : type) {
    if (c == '+') escaped += '\\';
    escaped += c;
  }
  return "/(^)?:|(\\|)?:" + escaped + "(:)?:|(\\|)?:/";
}

}  // namespace

std::string DecodeTermcapValue(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  i = i > 0 && i < value.size() && value[i] == '*' ? i + 1 : 0;
  std::string out;
  while (i < value.size()) {
    char c = value[i];
    uint8_t byte;
    if (c == '^' && i + 1 < value.size()) {
      byte = uint8_t(value[i + 1] - 64);
      i += 2;
    } else if (c == '\\' && i + 1 < value.size()) {
      char e = value[i + 1];
      i += 2;
      switch (e) {
        case 'E': byte = 27; break;
        case 'b': byte = 8; break;
        case 'f': byte = 12; break;
        case 'n': byte = 10; break;
        case 'r': byte = 13; break;
        default:
          if (IsOctal(e)) {
            int number = e - '0';
            for (int k = 0; k < 2 && i < value.size() && IsOctal(value[i]); ++k, ++i)
              number = number * 8 + (value[i] - '0');
            byte = uint8_t(number);
          } else {
            byte = uint8_t(e);
          }
      }
    } else {
      byte = uint8_t(c);
      ++i;
    }
    if (byte == 0) break;
    out += char(byte);
  }
  return out;
}

void TTermcap::Read(const std::string& type, bool override, std::vector<std::string>& chain) {
  TRegExp header(HeaderPattern(type));
  TTermcapLines lines(fileName);
  if (!lines.IsOpen()) RaiseError("TTermcap::Read. Unable to open termcap file: %s.", fileName.c_str());
  std::string line;
  TRegExpGroups groups;
  for (;;) {
    if (!lines.Next(line))
      RaiseError("TTermcap::Read. Terminal type \"%s\" wasn't found in \"%s\".\n", type.c_str(),
                 fileName.c_str());
    if (line.empty() || line[0] == '#') continue;
    if (header.Match(std::string_view(line), groups)) break;
  }
  chain.push_back(type);
  for (;;) {
    lines.Next(line);
    if (line.empty() || line[0] != ':')
      RaiseError("TTermcap::Read. Bad line in %s: |%s|. Line %d.", fileName.c_str(), line.c_str(),
                 lines.Number());
    std::string left;
    ReadCapabilities(line, override, chain, left);
    if (left.empty() || left.back() != '\\') break;
  }
  chain.pop_back();
}

// Takes the capabilities off one body line. Every item starts at a ":" and
// none spans one, so the line is cut at the colons and each piece is
// matched alone: the same items in the same order as matching the whole
// line and removing each match, and linear in the line's length.
void TTermcap::ReadCapabilities(const std::string& line, bool override,
                                std::vector<std::string>& chain, std::string& left) {
  static const TRegExp booleanPattern("/:([a-z]+):?=/");
  static const TRegExp stringPattern("/:([^:=]+)=([^:]+)/");
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start < line.size();) {
    size_t end = line.find(':', start + 1);
    if (end == std::string::npos) end = line.size();
    pieces.emplace_back(line.data() + start, end - start);
    start = end;
  }
  std::vector<bool> taken(pieces.size(), false);
  std::vector<std::string> groups;
  // Booleans first, whatever the override: a name followed by a colon.
  for (size_t k = 0; k + 1 < pieces.size(); ++k) {
    std::string subject(pieces[k]);
    subject += ':';
    if (booleanPattern.MatchGroups(subject, groups)) {
      capabilities.insert_or_assign("bool_" + groups[1], std::string(1, '1'));
      taken[k] = true;
    }
  }
  // Then strings, left to right; tc= leaves the rest of the line unread.
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (taken[k] || !stringPattern.MatchGroups(std::string(pieces[k]), groups)) continue;
    taken[k] = true;
    const std::string& name = groups[1];
    if (name == "tc") {
      const std::string& target = groups[2];
      if (std::find(chain.begin(), chain.end(), target) != chain.end())
        RaiseError("TTermcap::Read. Loop of tc= references: \"%s\" refers to \"%s\" again in \"%s\".",
                   chain.back().c_str(), target.c_str(), fileName.c_str());
      if (chain.size() >= kMaxTcDepth)
        RaiseError("TTermcap::Read. tc= references nested too deeply at \"%s\" in \"%s\".",
                   target.c_str(), fileName.c_str());
      Read(target, false, chain);
      break;
    }
    std::string value = DecodeTermcapValue(groups[2]);
    if (override)
      capabilities[name] = value;
    else
      capabilities.emplace(name, value);
  }
  for (size_t k = 0; k < pieces.size(); ++k)
    if (!taken[k]) left += pieces[k];
}

}  // namespace talvine
