// Dates shifted by a keyed number of days.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scrub/walk/message.h"
#include "base/split.h"
#include "support/engine.h"
#include "support/shapes.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

// Days from one YYYYMMDD date to another.
int daysBetween(std::string_view from, std::string_view to) {
  auto read = [](std::string_view s) {
    const int y = std::stoi(std::string(s.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(4, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(6, 2))));
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  };
  return static_cast<int>((read(to) - read(from)).count());
}

class Dates : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

// Pins the generator: under "pepper", 20240229 draws a shift of -280 days.
TEST_F(Dates, ShiftIsKeyedByTheDayAlone) {
  EXPECT_EQ(tx(m).date("20240229"), "20230525");
  EXPECT_EQ(tx(m).date("20240229153000.1234-0500"), "20230525153000.1234-0500");
  EXPECT_EQ(tx(m).date("202402291530^D"), "202305251530^D");
  EXPECT_EQ(tx(m).date("20240229^^x"), "20230525^^x");
  EXPECT_TRUE(m.repl.empty());
}

TEST_F(Dates, Validity) {
  struct tc {
    const char* in;
    bool valid;
  };
  const tc cases[] = {
      {"20240229", true},  {"20000229", true},  {"00000229", true},  {"19991231", true},
      {"00000101", true},  {"99991231", true},  {"20230228", true},  {"20230430", true},
      {"19000229", false}, {"20230229", false}, {"20231301", false}, {"20230001", false},
      {"20230132", false}, {"20230100", false}, {"20230431", false}, {"2023-01-15", false},
      {"2023011A", false}, {" 20230115", false}, {"\"\"\"\"\"\"\"\"", false},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94", false},  // full-width digits
  };
  for (const tc& c : cases) {
    const std::string out = tx(m).date(c.in);
    if (c.valid) {
      ASSERT_TRUE(matches(out, "[0-9]{8}")) << c.in << " -> " << out;
      EXPECT_LE(std::abs(daysBetween(c.in, out)), 365) << c.in << " -> " << out;
    } else {
      EXPECT_EQ(out, tx(m).scramble("date", c.in)) << c.in;
      EXPECT_TRUE(sameShape(out, c.in)) << c.in << " -> " << out;
    }
  }
}

TEST_F(Dates, ShorterThanEightBytesStays) {
  for (const char* v : {"2023", "202301", "2023011", "2023^20240101", "\"\"", "^20240229"}) EXPECT_EQ(tx(m).date(v), v);
}

// Only years 0000 and 9999 can leave four digits; those dates move the other way.
TEST_F(Dates, AtTheEdgesOfTheCalendarShiftsTheOtherWay) {
  struct tc {
    const char* in;
    const char* want;
  };
  const tc cases[] = {
      {"00000101", "00000509"},  // drawn -129, would fall before year 0000
      {"99991230", "99990324"},  // drawn +281, would pass year 9999
      {"99991231", "99990526"},  // drawn -219, stays inside
      {"00001231", "00010517"},  // drawn +137, stays inside
  };
  for (const tc& c : cases) EXPECT_EQ(tx(m).date(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace nimbrel
