/*
 * Formats the statistics view's text: a fixed two-line header and, for each session, two lines
 * aligned to the same column widths. StatisticsHostColumn picks the host out of a colon-separated
 * name. StatisticsCut shortens each field to its column, and StatisticsRows puts the fields
 * together with FormatText.
 */
#include "app/statistics_table.h"

#include <cctype>
#include <vector>

#include "foundation/exception.h"

namespace talvine {

namespace {

// True only for a non-empty run of decimal digits; it tells a trailing port from a host.
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string StatisticsCut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // Example: "abcdefgh" with limit 6 gives "abc" plus "...", six characters in all.
  return text.substr(0, limit < 3 ? 0 : limit - 3) + "...";
}

std::string StatisticsHostColumn(const std::string& name) {
  // The first part starts out empty, so a name with no ':' ends up as a single part and is
  // returned whole.
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() == 3) return parts[1];
  // With two parts, "host:22" keeps the first and "raw:host" the second, since only a port is all
  // digits.
  if (parts.size() == 2) return IsNumber(parts[1]) ? parts[0] : parts[1];
  // One part, or four or more, gives back the name unchanged.
  return name;
}

std::string StatisticsHeader() {
  return FormatText("%3s %21s %6s %12s %10s %8s %11s\r\n%25s %6s %12s %10s %10s %11s\r\n", "#", "Host", "Proto.",
                    "Terminal", "Table  in", "Connection", "Traf.in/K", "Address", "Port", "Cipher", "Table out",
                    "time", "Traf.out/K");
}

std::string StatisticsRows(int number, const TSessionStatistics& record) {
  // A session with no known host gets only its number and name, followed by an empty second line,
  // which keeps two lines per session.
  if (!record.host_known) return FormatText("%3d %-25s\r\n\r\n", number, record.name.c_str());
  // A negative time prints as 0:00:00 and a negative port as a blank column.
  const int64_t seconds = record.seconds < 0 ? 0 : record.seconds;
  const std::string port = record.port < 0 ? std::string() : std::to_string(record.port);
  // Example: 3725 seconds prints as "   1:02:05". Traffic is shown in whole units of 1024 bytes,
  // so 2047 bytes received shows as 1.
  return FormatText("%3d %21s %6s %12s %10s %4lld:%02d:%02d %11lld\r\n%25s %6s %12s %10s %22lld\r\n", number,
                    StatisticsCut(StatisticsHostColumn(record.name), 20).c_str(),
                    StatisticsCut(record.protocol, 11).c_str(), StatisticsCut(record.term, 13).c_str(),
                    StatisticsCut(record.table_in, 10).c_str(), static_cast<long long>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                    static_cast<long long>(record.received / 1024), StatisticsCut(record.address, 20).c_str(),
                    port.c_str(), StatisticsCut(record.cipher, 13).c_str(), StatisticsCut(record.table_out, 10).c_str(),
                    static_cast<long long>(record.sent / 1024));
}

}  // namespace talvine
