// The texts of the statistics view: two header lines, then two lines per
// session. Pure formatting, so the column rules can be checked alone.
#pragma once

#include <string>

#include "session/simple_session.h"

namespace talvine {

// `text` as it fits `limit` characters: a longer one is cut and ends in "...".
std::string StatisticsCut(const std::string& text, size_t limit);
// The host a session's name stands for: "ssh2:host:22" gives "host",
// "host:22" gives "host", "raw:host" gives "host".
std::string StatisticsHostColumn(const std::string& name);
std::string StatisticsHeader();
// The two lines of the session numbered `number` (from 1).
std::string StatisticsRows(int number, const TSessionStatistics& record);

}  // namespace talvine

namespace talvine {

// One session as the view lists it.
struct TStatisticsLine {
  int number = 0;  // its position plus one, as the title and Alt+F keys count
  bool highlighted = false;
  TSessionStatistics record;
};

}  // namespace talvine
