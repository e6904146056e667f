// The patterns that free text is searched for: each form found with the bytes and
// year it names, look-alikes left alone, and a scan that stays linear.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "scrub/text/patterns.h"

namespace nimbrel {
namespace {

struct found {
  std::string text;
  pattern kind;
  std::string year;
  bool operator==(const found&) const = default;
};

void PrintTo(const found& f, std::ostream* os) { *os << "{" << f.text << ", " << int(f.kind) << ", " << f.year << "}"; }

std::vector<found> scan(std::string_view t) {
  std::vector<found> out;
  patternScanner::scan(t, [&](const patternHit& h) {
    out.push_back({std::string(t.substr(h.start, h.end - h.start)), h.kind, std::string(h.year)});
  });
  return out;
}

struct patternCase {
  const char* text;
  std::vector<found> hits;
};

class Patterns : public ::testing::TestWithParam<patternCase> {};

TEST_P(Patterns, AreFound) { EXPECT_EQ(scan(GetParam().text), GetParam().hits) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Forms, Patterns,
    ::testing::Values(
        patternCase{"seen 2024-03-14 and 2024/3/4", {{"2024-03-14", pattern::date, "2024"}, {"2024/3/4", pattern::date, "2024"}}},
        patternCase{"at 2024-03-14T08:30:00Z ok", {{"2024-03-14T08:30:00Z", pattern::date, "2024"}}},
        patternCase{"on 03/14/2024, 14/03/24 and 3-14-2024", {{"03/14/2024", pattern::date, "2024"},
                                                            {"14/03/24", pattern::date, "24"},
                                                            {"3-14-2024", pattern::date, "2024"}}},
        patternCase{"14.03.2024", {{"14.03.2024", pattern::date, "2024"}}},
        patternCase{"result 20240314083000-0500.", {{"20240314083000-0500", pattern::date, "2024"}}},
        patternCase{"DOB:19870614", {{"19870614", pattern::date, "1987"}}},
        patternCase{"March 14, 2024; Mar. 2024; 14th of march 2024; 14-Mar-24",
                  {{"March 14, 2024", pattern::date, "2024"},
                   {"Mar. 2024", pattern::date, "2024"},
                   {"14th of march 2024", pattern::date, "2024"},
                   {"14-Mar-24", pattern::date, "24"}}},
        patternCase{"Call 937-555-1234 or (937) 555-1234 x12, fax +1 937.555.1234",
                  {{"937-555-1234", pattern::phone, ""},
                   {"(937) 555-1234 x12", pattern::phone, ""},
                   {"+1 937.555.1234", pattern::phone, ""}}},
        patternCase{"SSN 123-45-6789.", {{"123-45-6789", pattern::ssn, ""}}},
        patternCase{"mail jo.doe+x@mail.example.org now", {{"jo.doe+x@mail.example.org", pattern::email, ""}}},
        patternCase{"see https://portal.example.org/p?id=7 or www.example.com/a",
                  {{"https://portal.example.org/p?id=7", pattern::url, ""}, {"www.example.com/a", pattern::url, ""}}},
        patternCase{"host 10.0.12.255 up", {{"10.0.12.255", pattern::ipv4, ""}}},
        patternCase{"a 92 year-old, 95 yo, 91 y/o, 90 years, aged 97, Age: 100",
                  {{"92", pattern::age, ""}, {"95", pattern::age, ""}, {"91", pattern::age, ""}, {"90", pattern::age, ""},
                   {"97", pattern::age, ""}, {"100", pattern::age, ""}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Patterns, LookAlikesStay) {
  for (std::string_view t : {"a 45 year-old", "age 89", "95 yogurt", "BP 120/80", "13/13/2024", "pH 7.35",
                             "MRN20240314", "20240230", "123456789", "9375551234", "version 2.5.1", "v1.2.3.4.5x",
                             "300.1.1.1", "no digits at all", "user@localhost"})
    EXPECT_EQ(scan(t), std::vector<found>{}) << t;
}

TEST(Patterns, QuickTest) {
  for (std::string_view t : {"no digit, no at sign", "13.9", "120 mg", "pH 7.35", "ww.", "x1", "3-4", "10.2.3",
                             "MRN 4471203", "id 12345678"})
    EXPECT_FALSE(mayHoldPattern(t)) << t;
  for (std::string_view t : {"a@b", "see WWW.example.com", "ftp://x", "2024", "3/4/24", "10.0.0.1", "92 yo", "95-year",
                             "aged 97", "AGE: 90", "DOB 19870614", "123-45-6789"})
    EXPECT_TRUE(mayHoldPattern(t)) << t;
}

// The quick test never turns away a text that the scan finds something in.
TEST(Patterns, QuickTestNeverMissesAHit) {
  for (const auto& c : {"seen 2024-03-14", "on 3/4/24", "14.03.2024", "March 2024", "937-555-1234", "(937) 555-1234",
                        "123-45-6789", "a@b.org", "https://x.org", "www.x.org", "10.0.12.255", "a 92 year-old",
                        "95 yo", "91 y/o", "aged 97", "Age: 100", "14-Mar-24"}) {
    std::vector<found> hits = scan(c);
    EXPECT_FALSE(hits.empty()) << c;
    EXPECT_TRUE(mayHoldPattern(c)) << c;
  }
}

// Every row of the form table: its example is found, as the row's category, by
// the scan and let through by the quick test, and its category has a report name.
TEST(Patterns, EveryFormIsFoundAndCounted) {
  for (const patternForm& f : patternForms()) {
    const std::vector<found> hits = scan(f.example);
    ASSERT_EQ(hits.size(), 1u) << f.name << ": " << f.example;
    EXPECT_EQ(hits[0].kind, f.category) << f.name;
    EXPECT_TRUE(mayHoldPattern(f.example)) << f.name;
    EXPECT_FALSE(infoOf(f.category).reportName.empty()) << f.name;
  }
}

TEST(Patterns, BadBytesAreText) {
  EXPECT_EQ(scan("\xff\xfe 2024-03-14 \xc3"), (std::vector<found>{{"2024-03-14", pattern::date, "2024"}}));
}

// Long runs that nearly match must not make the scan quadratic: a megabyte of
// them finishes (a timing-free check: the scan returns and finds what it should).
TEST(Patterns, LongNearMissesFinish) {
  std::string t;
  for (int i = 0; i < 40000; ++i) t += "99/99/99 1a-";
  t += "2024-03-14";
  const std::vector<found> hits = scan(t);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].year, "2024");
}

}  // namespace
}  // namespace nimbrel
