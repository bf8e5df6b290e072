// The texts of the statistics view: cut columns, the host taken from a
// session's name, the connection time, and the rows of other sessions.
#include <gtest/gtest.h>

#include "app/statistics_table.h"

namespace {

using namespace talvine;

// A text longer than its limit keeps limit minus three characters and gains "...": the
// 28-character name cut to 20 keeps "a-host-name-that-" (17) plus three dots, while a text of
// exactly 20 stays whole.
TEST(StatisticsTable, LongTextsEndInDotsAtTheirLimit) {
  EXPECT_EQ(StatisticsCut("short", 20), "short");
  EXPECT_EQ(StatisticsCut(std::string(20, 'x'), 20), std::string(20, 'x'));
  const std::string cut = StatisticsCut("a-host-name-that-is-too-long", 20);
  EXPECT_EQ(cut, "a-host-name-that-...");
  EXPECT_EQ(cut.size(), 20u);
}

TEST(StatisticsTable, HostColumnComesFromTheName) {
  const struct {
    const char* name;
    const char* host;
  } cases[] = {
      {"ssh2:example.org:22", "example.org"},
      {"example.org:2222", "example.org"},
      {"raw:example.org", "example.org"},
      {"mysection", "mysection"},
      {"a:b:c:d", "a:b:c:d"},
  };
  // As these cases show, the host is the middle of a three-part name, the part before the port or
  // after the protocol in a two-part name, and a name with no colon or with four parts is shown as
  // it is.
  for (const auto& c : cases) EXPECT_EQ(StatisticsHostColumn(c.name), c.host) << c.name;
}

TEST(StatisticsTable, HostRowsShowTimeTrafficAndCipher) {
  TSessionStatistics record;
  record.name = "ssh2:a-very-long-host-name.example.org:22";
  record.host_known = true;
  record.protocol = "ssh2";
  record.term = "xterm";
  record.table_in = "KOI8R->ALT";
  record.table_out = "ALT->KOI8R";
  record.address = "127.0.0.1";
  record.port = 22;
  record.cipher = "chacha20-poly1305@openssh.com";
  record.seconds = 3725;
  record.received = 5 * 1024 + 1023;
  record.sent = 2048;
  // 3725 seconds show as 1:02:05 (1 hour, 2 minutes, 5 seconds), and 6143 received bytes show as 5
  // and 2048 sent as 2, so traffic is counted in whole kilobytes rounded down.
  const std::string rows = StatisticsRows(7, record);
  EXPECT_EQ(rows,
            "  7  a-very-long-host-...   ssh2        xterm KOI8R->ALT    1:02:05           5\r\n"
            "                127.0.0.1     22 chacha20-p... ALT->KOI8R                      2\r\n");
  // A port of -1 leaves blanks where the port would stand, so the address is followed by spaces
  // and then the cipher.
  record.port = -1;
  EXPECT_NE(StatisticsRows(7, record).find("127.0.0.1        chacha20"), std::string::npos);
}

TEST(StatisticsTable, OtherSessionsShowTheirNameOnly) {
  TSessionStatistics record;
  record.name = "TCP forwarding";
  // A record with only a name set gets one row of its name, padded, and an empty second row.
  EXPECT_EQ(StatisticsRows(12, record), " 12 TCP forwarding           \r\n\r\n");
  EXPECT_EQ(StatisticsHeader().substr(0, 26), "  #                  Host ");
}

}  // namespace
