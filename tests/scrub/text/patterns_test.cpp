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
        patternCase{"DOB:19870614", {{"19870614", pattern::birthDate, "1987"}}},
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
                   {"97", pattern::age, ""}, {"100", pattern::age, ""}}},
        // Birth dates after their label, in every date form, their year named.
        patternCase{"DOB 3/4/1928, born 1930, date of birth: March 4, 1928, D.O.B. 04-Mar-28, Birthdate 1928-03-04",
                    {{"3/4/1928", pattern::birthDate, "1928"}, {"1930", pattern::birthDate, "1930"},
                     {"March 4, 1928", pattern::birthDate, "1928"}, {"04-Mar-28", pattern::birthDate, "28"},
                     {"1928-03-04", pattern::birthDate, "1928"}}},
        // Addresses: the street line, the unit and box numbers after their word, city and ZIP after a state.
        patternCase{"lives at 1234 Maple Ave, Apt 4B; mail to PO Box 77 or 12 N. Oak Street, Suite 210",
                    {{"1234 Maple Ave", pattern::address, ""}, {"4B", pattern::address, ""}, {"77", pattern::address, ""},
                     {"12 N. Oak Street", pattern::address, ""}, {"210", pattern::address, ""}}},
        patternCase{"from Dayton, OH 45402-1234 and Yellow Springs OH 45387; OH 45402",
                    {{"Dayton, OH 45402-1234", pattern::zip, ""}, {"Yellow Springs OH 45387", pattern::zip, ""},
                     {"OH 45402", pattern::zip, ""}}},
        patternCase{"found at 39.7589, -84.1916 or 39\xC2\xB0" "45'N 84\xC2\xB0" "11'W",
                    {{"39.7589, -84.1916", pattern::gps, ""}, {"39\xC2\xB0" "45'N 84\xC2\xB0" "11'W", pattern::gps, ""}}},
        // Labelled identifiers: only the value after the label.
        patternCase{"MRN: 4471203, medical record number A123456, MR# 99812",
                    {{"4471203", pattern::mrn, ""}, {"A123456", pattern::mrn, ""}, {"99812", pattern::mrn, ""}}},
        patternCase{"member ID XJH12345, Medicare beneficiary identifier 1EG4-TE5-MK73, MBI 1EG4TE5MK73, policy no. P-99812, "
                    "Medicaid recipient ID 293517663406",
                    {{"XJH12345", pattern::healthPlan, ""}, {"1EG4-TE5-MK73", pattern::healthPlan, ""},
                     {"1EG4TE5MK73", pattern::healthPlan, ""}, {"P-99812", pattern::healthPlan, ""},
                     {"293517663406", pattern::healthPlan, ""}}},
        patternCase{"acct 000123456; driver's license D1234567; patient's NPI 1234567893",
                    {{"000123456", pattern::account, ""}, {"D1234567", pattern::license, ""},
                     {"1234567893", pattern::license, ""}}},
        patternCase{"license plate ABC1234, VIN 1M8GDM9AXKP042788, seen 1M8GDM9AXKP042788",
                    {{"ABC1234", pattern::vehicle, ""}, {"1M8GDM9AXKP042788", pattern::vehicle, ""},
                     {"1M8GDM9AXKP042788", pattern::vehicle, ""}}},
        patternCase{"S/N PJN123456, serial no. 77812, UDI (01)00884838035625(17)250101(10)A123, MAC 00:1a:2b:3c:4d:5e",
                    {{"PJN123456", pattern::device, ""}, {"77812", pattern::device, ""},
                     {"(01)00884838035625(17)250101(10)A123", pattern::device, ""}, {"00:1a:2b:3c:4d:5e", pattern::device, ""}}},
        patternCase{"hosts 2001:db8::8a2e:370:7334, fe80::1%eth0 and 2001:0db8:85a3:0000:0000:8a2e:0370:7334",
                    {{"2001:db8::8a2e:370:7334", pattern::ipv6, ""}, {"fe80::1%eth0", pattern::ipv6, ""},
                     {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", pattern::ipv6, ""}}},
        patternCase{"see portal.example.org/p/123 or example.com.",
                    {{"portal.example.org/p/123", pattern::url, ""}, {"example.com", pattern::url, ""}}},
        patternCase{"jane dot doe at example dot org, jdoe(at)example(dot)org, jdoe at example.org",
                    {{"jane dot doe at example dot org", pattern::email, ""}, {"jdoe(at)example(dot)org", pattern::email, ""},
                     {"jdoe at example.org", pattern::email, ""}}},
        patternCase{"+44 20 7946 0958, 001-937-555-1234, phone 9375551234, tel:+19375551234, pager: 555-1234",
                    {{"+44 20 7946 0958", pattern::phone, ""}, {"001-937-555-1234", pattern::phone, ""},
                     {"9375551234", pattern::phone, ""}, {"+19375551234", pattern::phone, ""}, {"555-1234", pattern::phone, ""}}},
        patternCase{"vehicle plate ANJ 2410, plate IRY-9410; employee ID E858739; Springfield, Sangamon County",
                    {{"ANJ 2410", pattern::vehicle, ""}, {"IRY-9410", pattern::vehicle, ""},
                     {"E858739", pattern::otherId, ""}, {"Springfield, Sangamon", pattern::address, ""}}},
        patternCase{"Fax records to 5207963735; reached at 4027258254; login from IP 10.117.107 flagged",
                    {{"5207963735", pattern::phone, ""}, {"4027258254", pattern::phone, ""},
                     {"10.117.107", pattern::ipv4, ""}}},
        patternCase{"Emergency contact Christine (spouse) 4193556886. Old chart under mrn# 320 merged.",
                    {{"4193556886", pattern::phone, ""}, {"320", pattern::mrn, ""}}},
        // A date inside a file name; a host with a path after "portal at" is a URL, not an address.
        patternCase{"consent DOE_JANE_4471203_20240816.pdf; portal at mychart.example.org/p/3129367",
                    {{"20240816", pattern::date, "2024"}, {"mychart.example.org/p/3129367", pattern::url, ""}}},
        patternCase{"SSN 123456789, SS# 123-45-6789, 123.45.6789",
                    {{"123456789", pattern::ssn, ""}, {"123-45-6789", pattern::ssn, ""}, {"123.45.6789", pattern::ssn, ""}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Patterns, LookAlikesStay) {
  for (std::string_view t : {"a 45 year-old", "age 89", "95 yogurt", "BP 120/80", "13/13/2024", "pH 7.35",
                             "MRN20240314", "20240230", "123456789", "9375551234", "version 2.5.1", "v1.2.3.4.5x",
                             "300.1.1.1", "no digits at all", "user@localhost",
                             // shapes near the new forms that are not identifiers
                             "report.pdf", "v2.5.1", "e.g. this", "i.e. that", "Group B strep", "plan 2 weeks",
                             "serial troponins x3", "15 mg/dL 200", "Mr. Smith", "12:30:45", "std::string",
                             "take 2 tabs daily", "1-2 tabs", "5/325 mg", "150-200: 2 units",
                             "201-250 4u", "Room 12", "11111111111111111", "ph 7.35 7.40", "call in 2 weeks",
                             "contact 3 times", "case 2 of 5", "MR 2+ murmur", "p 0.0001, 0.0023", "call in 2 weeks, dose 1000000 units", "cell count 1200"})
    EXPECT_EQ(scan(t), std::vector<found>{}) << t;
}

// Values whose form fits but whose context says they are not the patient's.
TEST(Patterns, ContextKeepsWhatMustStay) {
  for (std::string_view t : {"version 10.2.1.3", "ver 10.2.1.3", "v 2024.01.15", "NIMBREL 2.5.1.4", "section 4.2.1.7",
                             "see Sec. 10.2.3.4", "chem 7 10/12/14", "BMP 10/12/14", "lot exp 2027-05-01",
                             "expires 05/17/2028", "exp. 2027-05-01", "VIS 05/17/2018", "VIS dated 05/17/2018",
                             "valid until 2027-05-01", "age 95 days", "aged 95 weeks", "age 91 mo"})
    EXPECT_EQ(scan(t), std::vector<found>{}) << t;
  // The context keeps only the categories it names, and only what follows it.
  EXPECT_EQ(scan("version 2 SSN 123-45-6789"), (std::vector<found>{{"123-45-6789", pattern::ssn, ""}}));
  EXPECT_EQ(scan("lot 4471203 exp 2027-05-01, seen 2024-03-14"), (std::vector<found>{{"2024-03-14", pattern::date, "2024"}}));
  EXPECT_EQ(scan("host 10.2.1.3"), (std::vector<found>{{"10.2.1.3", pattern::ipv4, ""}}));
  EXPECT_EQ(scan("age 95 years"), (std::vector<found>{{"95", pattern::age, ""}}));
}

// Base64 blocks: long runs, padded runs and data: URIs, wrapped lines too; runs
// too short or words stay.
TEST(Patterns, AttachmentsAreFound) {
  const std::string line(76, 'Q');
  const std::string wrapped = line + "     " + std::string(40, 'w') + "==";  // lines apart after "\\.br\\"
  const std::string padded = "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5n==";
  const std::string uri = "data:image/png;base64,iVBORw0KGgo=";
  for (const auto& [text, block] : std::vector<std::pair<std::string, std::string>>{
           {"x " + line + " y", line}, {"img " + uri + " ok", uri}, {"pdf " + wrapped + " end", wrapped},
           {padded + " end", padded}})
    EXPECT_EQ(scan(text), (std::vector<found>{{block, pattern::attachment, ""}})) << text;
  for (const std::string& stays : {std::string(60, 'a'), std::string(75, 'Q') + " word"})
    EXPECT_EQ(scan(stays), std::vector<found>{}) << stays;
}

// The scan reads a view in which escapes and RTF control words are spaces, so
// that a value glued to one is found; offsets stay those of the text.
// The message's separators, as the engine passes them.
constexpr std::string_view kStops = "|^~&";

TEST(Patterns, EscapesAndRtfReadAsSpaces) {
  std::string buf;
  EXPECT_EQ(scanView("no escape at all", '\\', kStops, buf), "no escape at all");
  EXPECT_TRUE(buf.empty()) << "no copy without an escape";
  EXPECT_EQ(scanView("{\\rtf1\\ansi \\b Jane Doe \\b0 MRN\\par1234567\\par}", '\\', kStops, buf),
            "{              Jane Doe     MRN    1234567    }");
  EXPECT_EQ(scanView("call\\.br\\937-555-1234\\H\\x\\N\\ \\X0D\\\\X0A\\y", '\\', kStops, buf),
            "call     937-555-1234   x              y");
  EXPECT_EQ(scanView("a=1\\T\\id=123", '\\', kStops, buf), "a=1%26id=123");
  EXPECT_EQ(scanView("\\E\\b0Jane \\E\\fs24 x", '\\', kStops, buf), "     Jane         x");
  EXPECT_EQ(scanView("#par1234567#", '#', kStops, buf), "#par1234567#") << "an unknown escape stays";
  // No escape or control word holds a separator: a run of fields reads as each
  // field would on its own ("\\.br" and "\\par" ending a field, "0" a separator).
  EXPECT_EQ(scanView("a\\.b|r\\x", '\\', kStops, buf), "a  b|r  ");
  EXPECT_EQ(scanView("x\\p|ar1", '\\', kStops, buf), "x  |ar1");
  EXPECT_EQ(scanView("840.1^ISO|20280808", '0', "|^~0", buf), "840.1^ISO|20280808");
  const std::string_view t = "MRN\\par1234567 see https://x.org/p?a=1\\T\\id=123";
  const std::string_view v = scanView(t, '\\', kStops, buf);
  std::vector<std::string> hits;
  patternScanner::scan(v, [&](const patternHit& h) { hits.emplace_back(t.substr(h.start, h.end - h.start)); });
  EXPECT_EQ(hits, (std::vector<std::string>{"1234567", "https://x.org/p?a=1\\T\\id=123"}));
}

TEST(Patterns, QuickTest) {
  for (std::string_view t : {"no digit, no at sign", "13.9", "120 mg", "ww.", "x1", "3-4", "10.2.3", "id card",
                             "the street", "Dr. Smith", "ABCDEFGHIJK", "patient at rest", "10:30:45",
                             "e.g. rest", "12345 67890"})
    EXPECT_FALSE(mayHoldPattern(t)) << t;
  for (std::string_view t : {"a@b", "see WWW.example.com", "ftp://x", "2024", "3/4/24", "10.0.0.1", "92 yo", "95-year",
                             "aged 97", "AGE: 90", "DOB 19870614", "123-45-6789", "MRN 4471203", "id 12345678",
                             "MRN\\par1234567", "12 N. Oak Street", "a.org", "jo dot x", "j(at)x", "fe80::1",
                             "1EG4-TE5-MK73", "OH 45402", "+33 1", "39.7589", "39\xB0", "(01)0088"})
    EXPECT_TRUE(mayHoldPattern(t)) << t;
}

// The quick test never turns away a text that the scan finds something in.
TEST(Patterns, QuickTestNeverMissesAHit) {
  for (const auto& c : {"seen 2024-03-14", "on 3/4/24", "14.03.2024", "March 2024", "937-555-1234", "(937) 555-1234",
                        "123-45-6789", "a@b.org", "https://x.org", "www.x.org", "10.0.12.255", "a 92 year-old",
                        "95 yo", "91 y/o", "aged 97", "Age: 100", "14-Mar-24", "Apt 4B", "PO Box 77", "12 Oak St",
                        "SSN 123456789", "ph 5551234", "MR# 99812", "S/N AB123", "plate XY12", "+33 1 42 68 53 00",
                        "OH 45402", "00-1A-2B-3C-4D-5E", "2001:db8:0:0:0:0:2:1", "39.75891, -84.19163",
                        "jdoe [at] example [dot] org", "001 937 555 123", "12 Martin Luther Kingsbridge Heights Blvd"}) {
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
