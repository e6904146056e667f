// Date texts: which are dates, the year each reduces to, the age limit and the
// patient offset's range.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "scrub/keyed/calendar.h"

namespace nimbrel {
namespace {

TEST(Calendar, WholeTextDateTimes) {
  for (std::string_view s : {"20240314", "2024031408", "202403140830", "20240314083059", "20240314083059.1",
                             "20240314083059.1234", "20240314-0500", "202403140830+0100", "20000229", "00010101"})
    EXPECT_TRUE(isDateTime(s)) << s;
  for (std::string_view s : {"", "2024031", "202403", "20240230", "20231301", "20240314x", "202403140", "2024031424",
                             "202403140860", "20240314083060", "20240314083059.", "20240314083059.12345",
                             "2024031408.5", "20240314+05", "20240314+2500", "19000229", "123456789"})
    EXPECT_FALSE(isDateTime(s)) << s;
}

TEST(Calendar, YearOfADateValue) {
  EXPECT_EQ(yearOf("20240314"), "2024");
  EXPECT_EQ(yearOf("20240314083000-0500"), "2024");
  EXPECT_EQ(yearOf("20240314xyz"), "2024");  // begins with a valid day
  EXPECT_EQ(yearOf("202403"), "2024");        // month precision
  EXPECT_EQ(yearOf("202413"), "");
  EXPECT_EQ(yearOf("2024"), "");              // a year already: nothing to reduce
  EXPECT_EQ(yearOf("20240231"), "");
  EXPECT_EQ(yearOf("UNKNOWN1"), "");
}

TEST(Calendar, AgeLimit) {
  EXPECT_EQ(limitBirthYear(1935, 2024), 1935);  // 89
  EXPECT_EQ(limitBirthYear(1934, 2024), 1934);  // 90 by year difference is more than 89
  EXPECT_EQ(limitBirthYear(1933, 2024), 1934);
  EXPECT_EQ(limitBirthYear(1900, 2024), 1934);
  EXPECT_EQ(limitBirthYear(2030, 2024), 2030);
}

TEST(Calendar, PatientOffsetCoversBothSidesNeverZero) {
  std::set<int> seen;
  for (std::uint64_t d = 0; d < 730; ++d) seen.insert(patientOffset(d));
  EXPECT_EQ(seen.size(), 730u);
  EXPECT_EQ(*seen.begin(), -365);
  EXPECT_EQ(*seen.rbegin(), 365);
  EXPECT_FALSE(seen.contains(0));
}

TEST(Calendar, EightDigitsInARowAnywhere) {
  EXPECT_FALSE(holdsEightDigits(""));
  EXPECT_FALSE(holdsEightDigits("1234567"));
  EXPECT_FALSE(holdsEightDigits("1234567x1234567x"));
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string s = std::string(at, 'x') + "12345678" + std::string(at % 3, 'y');
    EXPECT_TRUE(holdsEightDigits(s)) << s;
    std::string broken = s;
    broken[at + 4] = '-';
    EXPECT_FALSE(holdsEightDigits(broken)) << broken;
  }
}

TEST(Calendar, ReadAndWriteDays) {
  std::chrono::year_month_day ymd;
  ASSERT_TRUE(readYmd("19870614", ymd));
  std::string out;
  appendYmd(out, ymd);
  appendYear(out, 7);
  EXPECT_EQ(out, "198706140007");
  EXPECT_EQ(readYear("1987"), 1987);
  EXPECT_EQ(readYear("19x7"), -1);
}

}  // namespace
}  // namespace nimbrel
