#include "config/recode.h"

#include <gtest/gtest.h>

#include "foundation/catalogue.h"
#include "foundation/exception.h"

namespace talvine {
namespace {

struct RecodeTest : ::testing::Test {
  std::vector<TRecodeTable> tables = BuiltInRecodeTables();
  const TRecodeTable& T(int i) { return tables[static_cast<size_t>(i)]; }
};

TEST_F(RecodeTest, BuiltInTablesKeepTheirPositions) {
  const char* names[] = {"null", "koi8r_alt", "alt_koi8r", "null_low", "win_alt", "alt_win"};
  ASSERT_EQ(tables.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FindTable(tables, names[i]), i) << names[i];
}

TEST_F(RecodeTest, FindTableIsExactAndRaisesOtherwise) {
  LoadCatalogue("TAEng.lng");
  for (const char* bad : {"NULL", "koi8r", "koi8r_alt ", "", "null_lowx"})
    EXPECT_THROW(FindTable(tables, bad), TException) << '"' << bad << '"';
}

TEST_F(RecodeTest, IdentityTables) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(RecodeHigh(T(kRecodeNull), byte), byte);
    EXPECT_EQ(RecodeIncoming(T(kRecodeNull), T(kRecodeNullLow), byte), byte);
    EXPECT_EQ(RecodeOutgoing(T(kRecodeNull), T(kRecodeNullLow), byte), byte);
  }
}

TEST_F(RecodeTest, Koi8rAndCp866RoundTrip) {
  // KOI8-R small a (0xC1) shows as CP866 0xA0; typed 0xA0 goes out as 0xC1.
  EXPECT_EQ(RecodeIncoming(T(kRecodeKoi8rAlt), T(kRecodeNullLow), 0xC1), 0xA0);
  EXPECT_EQ(RecodeOutgoing(T(kRecodeAltKoi8r), T(kRecodeNullLow), 0xA0), 0xC1);
  // The Cyrillic letters survive a round trip in both directions.
  for (int b = 0xC0; b < 0x100; ++b) {
    const auto koi = static_cast<unsigned char>(b);
    EXPECT_EQ(RecodeHigh(T(kRecodeAltKoi8r), RecodeHigh(T(kRecodeKoi8rAlt), koi)), koi) << b;
  }
}

TEST_F(RecodeTest, Cp1251AndCp866) {
  EXPECT_EQ(RecodeHigh(T(kRecodeWinAlt), 0xC0), 0x80);  // А
  EXPECT_EQ(RecodeHigh(T(kRecodeWinAlt), 0xA8), 0xF0);  // Ё
  EXPECT_EQ(RecodeHigh(T(kRecodeAltWin), 0xF1), 0xB8);  // ё
  for (int b = 0xC0; b < 0x100; ++b) {
    const auto win = static_cast<unsigned char>(b);
    EXPECT_EQ(RecodeHigh(T(kRecodeAltWin), RecodeHigh(T(kRecodeWinAlt), win)), win) << b;
  }
}

TEST_F(RecodeTest, LowTablesChainThroughTheHighTable) {
  // A low table that moves 'a' to 0xE1 and a high table that maps 0xE1 to 'Z'.
  TRecodeTable low = T(kRecodeNullLow), high = T(kRecodeNull);
  low.table['a'] = 0xE1;
  high.table[0xE1 - 128] = 'Z';
  high.table[0xF0 - 128] = 'b';
  low.table['b'] = '!';
  // Outgoing: low result >= 128 goes on through the high table.
  EXPECT_EQ(RecodeOutgoing(high, low, 'a'), 'Z');
  // Incoming: a high result < 128 goes on through the low table.
  EXPECT_EQ(RecodeIncoming(high, low, 0xF0), '!');
  // Incoming bytes below 128 use the low table only.
  EXPECT_EQ(RecodeIncoming(high, low, 'a'), 0xE1);
  // High-only recoding ignores the low table.
  EXPECT_EQ(RecodeHigh(high, 'a'), 'a');
}

}  // namespace
}  // namespace talvine
