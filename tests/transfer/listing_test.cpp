// Lines of "ls -Al" as entries: names with blanks, 64-bit sizes, times as
// listed, set-id and sticky bits.
#include <gtest/gtest.h>

#include <ctime>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "transfer/ls_listing.h"

namespace {

using talvine::ParseListingLine;

// Builds the expected time from local calendar fields. Setting tm_isdst to -1 lets mktime work out
// daylight saving for that date, so expected values hold in any season.
std::time_t Local(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(Listing, EntryFieldsFromALine) {
  // A name with a blank, "my docs", is kept whole. The mode rwxr-xr-x reads as 0755, and the 'd'
  // makes the entry a directory.
  const auto entry = ParseListingLine("drwxr-xr-x   2 u  u  4096 Mar  3 14:05 my docs\n", "/home/u");
  EXPECT_TRUE(entry.IsDirectory());
  EXPECT_FALSE(entry.link);
  EXPECT_EQ(entry.name, "my docs");
  EXPECT_EQ(entry.directory, "/home/u");
  EXPECT_EQ(entry.permissions, 0755u);
  EXPECT_EQ(entry.size, 4096u);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A listed time of the form hh:mm carries no year, and the test expects the current local year,
  // taken with localtime_r.
  EXPECT_EQ(entry.modified, Local(local.tm_year + 1900, 3, 3, 14, 5)) << "the time is taken as it is listed";
}

TEST(Listing, YearDatesLargeSizesAndSpecialBits) {
  struct Case {
    const char* line;
    uint32_t permissions;
    // 64 bits are needed: the "big" case lists 4831838208 bytes, more than 32 bits hold.
    uint64_t size;
    std::time_t modified;
  } cases[] = {
      {"-rw-r--r--   1 u  u  10 Dec 31  1999 old", 0644, 10, Local(1999, 12, 31, 0, 0)},
      {"-rwsr-xr-x   1 u  u  4831838208 Jan  2  2024 big", 04755 & 0777, 4831838208ull, Local(2024, 1, 2, 0, 0)},
      {"-rwSr--r--   1 u  u  1 Jan  2  2024 s", 0644, 1, Local(2024, 1, 2, 0, 0)},
      {"drwxrwxrwt   1 u  u  1 Jan  2  2024 tmp", 0777, 1, Local(2024, 1, 2, 0, 0)},
      {"drwxrwxrwT   1 u  u  1 Jan  2  2024 tmp", 0776, 1, Local(2024, 1, 2, 0, 0)},
      {"-rw-r--r--+  1 u  u  7 Feb  9  2020 acl", 0644, 7, Local(2020, 2, 9, 0, 0)},
  };
  // Worked bits: 's' in the owner execute place is set-uid plus execute, so the expected 04755 &
  // 0777 is 0755. 'S' is set-uid without execute, giving 0644. 't' keeps others' execute, giving
  // 0777, while 'T' drops it, giving 0776. The '+' after a mode is accepted, and the permissions
  // stay 0644.
  for (const Case& c : cases) {
    const auto entry = ParseListingLine(c.line, "/");
    EXPECT_EQ(entry.permissions, c.permissions) << c.line;
    EXPECT_EQ(entry.size, c.size) << c.line;
    EXPECT_EQ(entry.modified, c.modified) << c.line;
  }
}

TEST(Listing, AModeFieldOfAnotherLengthIsAnError) {
  // The message catalogue is loaded before the failing parse. A mode field of 12 characters
  // instead of 10 must raise TException.
  talvine::LoadCatalogue("TAEng.lng");
  EXPECT_THROW(ParseListingLine("-rw-r--r--xx 1 u u 1 Jan 2 2024 f", "/"), talvine::TException);
  // A "total" line is not an entry, while a symlink line with " -> t" is.
  EXPECT_FALSE(talvine::IsListingLine("total 12\n"));
  EXPECT_TRUE(talvine::IsListingLine("lrwxrwxrwx 1 u u 3 Jan 2 2024 l -> t\n"));
}

}  // namespace
