#include "transfer/ls_listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/messages.h"

namespace talvine {

namespace {

constexpr const char* kBlanks = " \t\r\n\v";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Fields 0 to 7 are words; field 8 is the rest of the line, blanks included.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t p = 0;
  while (fields.size() < 8) {
    p = line.find_first_not_of(" \t", p);
    if (p == std::string::npos) break;
    const size_t end = line.find_first_of(" \t", p);
    fields.push_back(Trim(line.substr(p, end == std::string::npos ? std::string::npos : end - p)));
    p = end == std::string::npos ? line.size() : end;
  }
  if (fields.size() == 8) {
    p = line.find_first_not_of(" \t", p);
    fields.push_back(p == std::string::npos ? std::string() : Trim(line.substr(p)));
  }
  fields.resize(9);
  return fields;
}

// "s" and "t" stand for an execute bit that is set, "S" and "T" for one
// that is not.
bool PermissionSet(char c) { return c == 'r' || c == 'w' || c == 'x' || c == 's' || c == 't'; }

int64_t ListingTime(const std::vector<std::string>& f) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  for (int i = 0; i < 12; ++i)
    if (f[5] == kMonths[i]) tm.tm_mon = i;
  tm.tm_mday = std::atoi(f[6].c_str());
  if (f[7].find(':') != std::string::npos) {
    int hour = 0, minute = 0;
    std::sscanf(f[7].c_str(), "%d:%d", &hour, &minute);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    tm.tm_year = local.tm_year;
  } else {
    tm.tm_year = std::atoi(f[7].c_str()) - 1900;
  }
  tm.tm_isdst = -1;  // the listing shows local time as it was then
  return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace

bool IsListingLine(const std::string& line) {
  if (line.size() < 11) return false;
  for (int i = 0; i < 10; ++i)
    if (std::strchr("-ldrwxtsSTcbpT", line[i]) == nullptr) return false;
  return true;
}

TFileEntry ParseListingLine(const std::string& line, const std::string& directory) {
  const std::vector<std::string> f = SplitFields(line);
  TFileEntry entry;
  entry.directory = directory;
  entry.link = !f[0].empty() && f[0][0] == 'l';
  if (!f[0].empty() && f[0][0] == 'd') entry.attributes = TFileEntry::kDirectory;
  entry.name = f[8];
  // GNU ls marks files with an ACL or a security context by a trailing "+" or ".".
  std::string mode = f[0];
  if (mode.size() == 11 && (mode[10] == '+' || mode[10] == '.')) mode.pop_back();
  if (mode.size() != 10) RAISE_MSG(SSHFILER_ERROR_BAD_MASK);
  for (int i = 0; i < 9; ++i)
    if (PermissionSet(mode[9 - i])) entry.permissions |= 1u << i;
  entry.modified = ListingTime(f);
  entry.size = std::strtoull(f[4].c_str(), nullptr, 10);
  return entry;
}

}  // namespace talvine
