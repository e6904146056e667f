// No identifying value survives: messages whose structured fields carry known
// names, identifiers, social security numbers, telephone numbers, streets and
// birth dates, and whose free text repeats the names, identifiers and social
// security numbers in every case and position, go through the real binary; none
// of the original values may remain anywhere in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iostream>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hl7/syntax.h"
#include "scrub/keyed/calendar.h"
#include "scrub/walk/message.h"
#include "scrub/text/patterns.h"
#include "base/split.h"
#include "support/corpus.h"
#include "support/engine.h"
#include "scrub/keyed/wordlists.h"
#include "support/run.h"
#include "support/sample_corpus.h"

namespace nimbrel {
namespace {

using testing::runNimbrel;

// Who a value belongs to decides under which options it must go.
enum class owner { patient, accession, provider };

struct value {
  std::string text;  // as written in the structured field
  owner who;
  std::vector<std::string> forms;  // every spelling that the free text uses
};

// Concatenation by appending: GCC 12 misreads "literal" + std::string chains at -O3.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Text that every message carries besides the values: no value may hide in it.
constexpr std::string_view kFixed =
    "MSH|^~\\&|SEND|FAC|RECV|FAC|20240312083000||ORU^R01|P|2.5.1 EVN A01 GH MR SSA SS AN MS DR MD Apt 3B "
    "Dayton OH USA PRN PH NET Internet mailhost.net WPN SPO Spouse Dayton, Ohio NW ORD Note TX seen by for "
    "and the MRN SSN order said continued ok user example.com APT";

class messages {
 public:
  messages() {
    std::string fixed = asciiLower(kFixed);
    for (const auto* list : {&lastNames(), &firstNames(), &streetNames(), &streetTypes()})
      for (const std::string& w : *list) fixed.append(" ").append(asciiLower(w));
    fixed_ = fixed;
    for (int i = 0; i < kMessages; ++i) add(i);
  }

  std::string input;
  std::vector<value> values;
  std::vector<std::string> birthDates;

 private:
  static constexpr int kMessages = 30;

  // Made-up names, none a part of another or of the fixed text, so that finding
  // one in the output can only mean that it leaked.
  std::string name() {
    for (;;) {
      std::string n = rawName();
      if (unique(n)) return n;
    }
  }

  std::string rawName() {
    static constexpr std::string_view a[] = {"Qu", "Zw", "Vr", "Thr", "Kv", "Pl", "Bj", "Gw",
                                             "Xo", "Dz", "Fj", "Hl", "Sk", "Wr", "Yg", "Cz"};
    static constexpr std::string_view b[] = {"ellin", "orvak", "ansig", "udrem", "ixtal",
                                             "ombre", "aszek", "ethor", "ilvun", "epham"};
    static constexpr std::string_view c[] = {"a", "ou", "is", "eth", "ov", "ym", "ux", "ani"};
    // A stride through the combinations, so that neighbours differ in every part.
    constexpr std::size_t kAll = std::size(a) * std::size(b) * std::size(c);
    const std::size_t k = (next_++ * 7) % kAll;
    std::string n(a[k % std::size(a)]);
    n += b[(k / std::size(a)) % std::size(b)];
    n += c[(k / (std::size(a) * std::size(b))) % std::size(c)];
    return n;
  }

  bool unique(const std::string& n) {
    const std::string l = asciiLower(n);
    if (fixed_.find(l) != std::string::npos) return false;
    for (const std::string& t : taken_)
      if (t.find(l) != std::string::npos || l.find(t) != std::string::npos) return false;
    taken_.push_back(l);
    return true;
  }

  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + r_() % 10);
    return s;
  }

  std::string identifier() {
    static constexpr std::string_view prefixes[] = {"", "MR", "A", "V"};
    return std::string(prefixes[r_() % 4]) + digits(6 + r_() % 3);
  }
  // At the recording minimum: names of three bytes, identifiers of four.
  std::string shortName() {
    static constexpr std::string_view a = "QXZJV", b = "yuo", c = "xqzj";
    std::string n;
    do {
      const std::uint32_t k = r_();
      n = {a[k % 5], b[(k / 5) % 3], c[(k / 15) % 4]};
    } while (!unique(n));
    return n;
  }
  std::string shortId() {
    return {static_cast<char>('A' + r_() % 26), static_cast<char>('0' + r_() % 10), static_cast<char>('A' + r_() % 26),
            static_cast<char>('0' + r_() % 10)};
  }
  std::string providerId() { return cat({"P", digits(6)}); }
  std::string ssnDashed() { return digits(3) + "-" + digits(2) + "-" + digits(4); }
  std::string ssnPlain() { return digits(9); }
  std::string phone() { return cat({"(", digits(3), ")", digits(3), "-", digits(4)}); }
  std::string localNumber() { return digits(7); }
  std::string street() { return std::to_string(100 + r_() % 900) + " " + rawName() + " Rd"; }
  std::string email() { return asciiLower(rawName()) + "." + asciiLower(rawName()) + "@mailhost.net"; }
  std::string birthDate() {
    const unsigned y = 1930 + r_() % 80, m = 1 + r_() % 12, d = 1 + r_() % 28;
    return std::to_string(y * 10000 + m * 100 + d);
  }

  // The spellings of a name in free text: as written, in capitals, in lower case,
  // and in capitals with the non-ASCII letter in capitals too (a Latin-1 U-umlaut
  // is a bad byte like its small form, so both key as U+FFFD).
  static std::vector<std::string> nameForms(const std::string& n) {
    std::string capital = asciiUpper(n);
    std::replace(capital.begin(), capital.end(), '\xFC', '\xDC');
    if (const std::size_t at = capital.find("\xC3\xA9"); at != std::string::npos) capital.replace(at, 2, "\xC3\x89");
    return {n, asciiUpper(n), asciiLower(n), capital};
  }

  std::string recordName(const std::string& n, owner who = owner::patient) {
    values.push_back({n, who, nameForms(n)});
    return n;
  }

  std::string recordId(std::string (messages::*make)(), owner who = owner::patient) {
    std::string id;
    do id = (this->*make)();
    while (!unique(id));
    values.push_back({id, who, {id, asciiLower(id)}});
    return id;
  }

  // Structured only: telecom numbers, streets, e-mail addresses, dates and the
  // identifiers of providers are not recorded, so free text never mentions them.
  std::string recordPlain(std::string (messages::*make)(), owner who = owner::patient) {
    std::string v;
    do v = (this->*make)();
    while (!unique(v));
    values.push_back({v, who, {v}});
    return v;
  }

  // Every mention of `v` in the positions that free text offers.
  static std::string mentions(const value& v) {
    std::string t;
    const std::vector<std::string>& f = v.forms;
    const auto form = [&](std::size_t i) { return f[i % f.size()]; };
    t += cat({"(", form(0), ") \"", form(1), "\", ", form(2), "'s Dr.", form(0), "; "});
    t += cat({"^", form(1), "^~", form(2), "~&", form(3), "&\\.br\\", form(0), "\\.br\\ "});
    t += cat({"#", form(1), ":", form(2), "-", form(3), "/"});
    t += cat({"\r", asciiLower(form(0)), " continued\r"});  // at the start of a continuation line
    return t;
  }

  static std::string segment(std::string_view id, const std::map<int, std::string>& fields) {
    std::string s(id);
    int at = 0;
    for (const auto& [n, v] : fields) {
      for (; at < n; ++at) s += '|';
      s += v;
    }
    return s + "\r";
  }

  void add(int i) {
    const std::size_t first = values.size();

    std::string family = name();
    if (i % 5 == 0) family.insert(2, "\xFC");  // a Latin-1 name: its bad byte keys as U+FFFD
    if (i % 5 == 1) family.insert(2, "\xC3\xA9");
    const std::string fam = recordName(family);
    const std::string given = recordName(name());
    const std::string middle = recordName(name());
    const std::string maiden = recordName(name());
    const std::string alias = recordName(name());
    const std::string nkFam = recordName(name());
    const std::string nkGiven = recordName(name());
    const std::string gtFam = recordName(name());
    const std::string gtGiven = recordName(name());
    const std::string inFam = recordName(name());
    const std::string inGiven = recordName(name());
    const std::string mrgFam = recordName(name());
    const std::string contact = recordName(shortName());
    const std::string provFam = recordName(name(), owner::provider);
    const std::string provGiven = recordName(name(), owner::provider);

    const std::string mrn = recordId(&messages::identifier);
    const std::string alt = recordId(&messages::identifier);
    const std::string acct = recordId(&messages::identifier);
    const std::string visit = recordId(&messages::identifier);
    const std::string gtId = recordId(&messages::identifier);
    const std::string policy = recordId(&messages::identifier);
    const std::string prior = recordId(&messages::identifier);
    const std::string other = recordId(&messages::shortId);
    const std::string placer = recordId(&messages::identifier, owner::accession);
    const std::string filler = recordId(&messages::identifier, owner::accession);
    const std::string ssn = recordId(&messages::ssnDashed);
    const std::string gtSsn = recordId(&messages::ssnDashed);
    const std::string insSsn = recordId(&messages::ssnPlain);
    const std::size_t mentioned = values.size();

    const std::string provId = recordPlain(&messages::providerId, owner::provider);
    const std::string home = recordPlain(&messages::street);
    const std::string nkHome = recordPlain(&messages::street);
    const std::string tel = recordPlain(&messages::phone);
    const std::string local = recordPlain(&messages::localNumber);
    const std::string mail = recordPlain(&messages::email);
    const std::string dob = recordPlain(&messages::birthDate);
    const std::string nkDob = recordPlain(&messages::birthDate);
    const std::string gtDob = recordPlain(&messages::birthDate);
    const std::string inDob = recordPlain(&messages::birthDate);
    for (const std::string& d : {dob, nkDob, gtDob, inDob}) birthDates.push_back(d);

    std::string text;
    for (std::size_t v = first; v < mentioned; ++v) text += mentions(values[v]);
    // The start and the end of a field, and names side by side.
    const std::string obr13 = fam + " " + asciiUpper(given) + "," + middle + " " + mrn;
    const std::string nte3 = asciiLower(mrn) + " " + fam + "-" + nkFam + " " + gtFam + "^" + gtGiven + " " + ssn;

    std::string& m = input;
    m += segment("MSH|^~\\&", {{1, "SEND"}, {2, "FAC"}, {3, "RECV"}, {4, "FAC"}, {5, "20240312083000"},
                               {7, "ORU^R01"}, {8, cat({"MSG", std::to_string(i)})}, {9, "P"}, {10, "2.5.1"}});
    m += segment("EVN", {{1, "A01"}});
    m += segment("PID", {{1, "1"},
                         {2, acct},
                         {3, mrn + "^^^GH^MR~" + alt + "^^^SSA^SS"},
                         {4, other},
                         {5, fam + "^" + given + "^" + middle + "^^MS"},
                         {6, maiden},
                         {7, dob},
                         {9, alias + "^" + given},
                         {11, home + "^Apt 3B^Dayton^OH^45419^USA^H"},
                         {13, tel + "^PRN^PH^^1^937^" + local + "~^NET^Internet^" + mail},
                         {18, acct + "^^^GH^AN"},
                         {19, ssn},
                         {23, "Dayton, Ohio"}});
    m += segment("NK1", {{1, "1"}, {2, nkFam + "^" + nkGiven}, {3, "SPO^Spouse"}, {4, nkHome + "^^Dayton^OH"},
                         {16, nkDob}, {30, contact}});
    m += segment("PV1", {{1, "1"}, {7, provId + "^" + provFam + "^" + provGiven + "^^^DR"}, {19, visit}});
    m += segment("GT1", {{1, "1"}, {2, gtId}, {3, gtFam + "^" + gtGiven}, {8, gtDob}, {12, gtSsn}});
    m += segment("IN1", {{1, "1"}, {16, inFam + "^" + inGiven}, {18, inDob}, {36, policy}});
    m += segment("IN2", {{2, insSsn}});
    m += segment("MRG", {{1, prior}, {7, mrgFam}});
    m += segment("ORC", {{1, "NW"}, {2, placer}, {3, filler}});
    m += segment("OBR", {{1, "1"}, {2, placer}, {3, filler}, {4, "ORD"}, {13, obr13}, {16, provId + "^" + provFam}});
    m += segment("OBX", {{1, "1"}, {2, "TX"}, {3, "Note"}, {5, text}, {11, "F"}});
    m += segment("NTE", {{1, "1"}, {3, nte3}});
  }

  std::mt19937 r_{20240312};
  std::uint32_t next_ = 0;
  std::string fixed_;
  std::vector<std::string> taken_;
};

const messages& fixture() {
  static const messages m;
  return m;
}

// Every spelling of `v` that remains in `out`, ASCII letters matched in any case.
std::vector<std::string> found(const value& v, const std::string& outLower) {
  std::vector<std::string> hits;
  std::vector<std::string> forms = v.forms;
  forms.push_back(v.text);
  for (const std::string& f : forms)
    if (outLower.find(asciiLower(f)) != std::string::npos) hits.push_back(f);
  return hits;
}

struct options {
  const char* name;
  std::vector<std::string> flags;
  bool providers;
  bool keepAcc;
};

void PrintTo(const options& o, std::ostream* os) { *os << o.name; }

class PhiResidue : public ::testing::TestWithParam<options> {};

TEST_P(PhiResidue, NoRecordedValueRemains) {
  const messages& in = fixture();
  ASSERT_FALSE(in.values.empty());
  std::vector<std::string> args = GetParam().flags;
  for (const char* a : {"-salt", "leak test", "-"}) args.push_back(a);
  const testing::runResult r = runNimbrel(args, in.input);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string outLower = asciiLower(r.out);

  // A birth date may move by zero days (one in 731); it then stays by design.
  const scrubber s{"leak test", GetParam().providers, GetParam().keepAcc};
  msg m = msg(s, {});
  std::vector<std::string> unmoved;
  for (const std::string& d : in.birthDates)
    if (tx(m).date(d) == d) unmoved.push_back(d);

  std::size_t checked = 0, kept = 0;
  for (const value& v : in.values) {
    if (std::find(unmoved.begin(), unmoved.end(), v.text) != unmoved.end()) continue;
    const bool mustStay = (v.who == owner::provider && !GetParam().providers) ||
                          (v.who == owner::accession && GetParam().keepAcc);
    const std::vector<std::string> hits = found(v, outLower);
    if (mustStay) {
      // Shows that the search would see a value that is there.
      EXPECT_FALSE(hits.empty()) << v.text << " should pass through under these options";
      ++kept;
    } else {
      EXPECT_TRUE(hits.empty()) << "leaked: " << v.text << " (as " << hits.front() << ")";
      ++checked;
    }
  }
  RecordProperty("valuesChecked", static_cast<int>(checked));
  RecordProperty("valuesKept", static_cast<int>(kept));
}

INSTANTIATE_TEST_SUITE_P(Options, PhiResidue,
                         ::testing::Values(options{"default", {}, false, false},
                                           options{"providers", {"-providers"}, true, false},
                                           options{"keepAcc", {"-keep-acc"}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What Safe Harbor names and a run may leave, counted by category over whole
// corpora: the default run against -profile safe-harbor.
struct residue {
  std::size_t dates = 0;      // structured values of month or day precision outside MSH
  std::size_t cities = 0;     // address component 3
  std::size_t counties = 0;   // address component 9
  std::size_t zip5 = 0;       // postal codes of five digits or more
  std::size_t over89 = 0;     // birth years more than 90 years before MSH-7's
  std::size_t textDates = 0;  // in free text, by shape
  std::size_t textPhones = 0;
  std::size_t textEmails = 0;
};

std::ostream& operator<<(std::ostream& os, const residue& r) {
  return os << "dates " << r.dates << ", cities " << r.cities << ", counties " << r.counties << ", zip5 " << r.zip5
            << ", over 89 " << r.over89 << ", free-text dates " << r.textDates << ", phones " << r.textPhones
            << ", e-mail " << r.textEmails;
}

bool atField(std::string_view id, std::size_t n, std::initializer_list<std::pair<std::string_view, std::size_t>> t) {
  for (const auto& [seg, f] : t)
    if (seg == id && f == n) return true;
  return false;
}

// A whole value of at least month precision with a year from 1850 to 2099:
// YYYYMM, or a date or date-time. (Six digits alone are too often a code or an
// identifier; the years keep the count to values that read as dates.)
bool wholePreciseDate(std::string_view p) {
  if (p.size() < 6 || (p.size() == 6 ? yearOf(p).empty() : !isDateTime(p))) return false;
  const int y = readYear(p);
  return y >= 1850 && y <= 2099;
}

// `bytes` is the output for the input `in`; a value found in free text by its
// shape counts when it stands in the input too (a fake has the same shape).
void tallyResidue(std::string_view in, std::string_view bytes, residue& r) {
  delimiters sep;
  int year = -1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') continue;
    const std::string_view line = splitPrefix(bytes.substr(start, i - start)).second;
    start = i + 1;
    if (line.size() < 4) continue;
    const std::string_view id = line.substr(0, 3);
    if (id == "MSH") {
      sep = readDelimiters(line);
      const std::vector<std::string_view> f = split(line, sep.fs);
      year = f.size() > 6 && f[6].size() >= 4 ? readYear(f[6]) : -1;
      continue;
    }
    const std::vector<std::string_view> fields = split(line, sep.fs);
    for (std::size_t n = 1; n < fields.size(); ++n) {
      const std::string_view f = fields[n];
      if (atField(id, n, {{"OBX", 5}, {"OBR", 13}, {"NTE", 3}})) {
        patternScanner::scan(f, [&](const patternHit& h) {
          if (in.find(f.substr(h.start, h.end - h.start)) == std::string_view::npos) return;
          r.textDates += h.kind == pattern::date;
          r.textPhones += h.kind == pattern::phone;
          r.textEmails += h.kind == pattern::email;
        });
        continue;
      }
      for (std::string_view rep : split(f, sep.rep)) {
        const std::vector<std::string_view> comps = split(rep, sep.comp);
        for (std::string_view c : comps)
          for (std::string_view p : split(c, sep.sub)) r.dates += wholePreciseDate(p);
        if (atField(id, n, {{"PID", 11}, {"NK1", 4}, {"NK1", 32}, {"GT1", 5}, {"GT1", 17}, {"IN1", 19}})) {
          const auto filled = [&](std::size_t k) { return comps.size() > k && !comps[k].empty() && !isHl7Null(comps[k]); };
          r.cities += filled(2);
          r.counties += filled(8);
          r.zip5 += comps.size() > 4 && comps[4].size() >= 5 && std::all_of(comps[4].begin(), comps[4].begin() + 5, isDigit);
        }
        if (atField(id, n, {{"PID", 7}, {"NK1", 16}, {"GT1", 8}, {"IN1", 18}}) && year >= 0 && rep.size() >= 4) {
          const int born = readYear(rep);
          // Written as the message's year minus 90 is the one category "90 or older".
          // A value that is no date (scrambled, as an invalid one is) tells no age.
          const std::string_view v = rep.substr(0, rep.find(sep.comp));
          const bool dated = !yearOf(v).empty() || (v.size() == 4 && std::all_of(v.begin(), v.end(), isDigit));
          r.over89 += dated && born >= 0 && year - born > 90;
        }
      }
    }
  }
}

residue measureResidue(const std::vector<testing::sampleFile>& files, const settings& s) {
  const deidentifier d(s);
  residue r;
  for (const testing::sampleFile& f : files) {
    const output out = d.process(f.bytes);
    if (out.ok()) tallyResidue(f.bytes, out.bytes, r);
  }
  return r;
}

// Zero in every category but dates, which stay at 1% of the default run's or
// less (identifiers whose scrambled digits happen to form a date).
void expectSafeHarbor(const std::vector<testing::sampleFile>& files, std::string_view corpus) {
  const residue before = measureResidue(files, {.salt = "residue"});
  const residue after = measureResidue(files, {.salt = "residue", .profile = "safe-harbor"});
  std::cout << corpus << " default:     " << before << "\n" << corpus << " safe-harbor: " << after << "\n";
  ::testing::Test::RecordProperty("before", ::testing::PrintToString(before));
  ::testing::Test::RecordProperty("after", ::testing::PrintToString(after));
  EXPECT_EQ(after.cities, 0u);
  EXPECT_EQ(after.counties, 0u);
  EXPECT_EQ(after.zip5, 0u);
  EXPECT_EQ(after.over89, 0u);
  EXPECT_EQ(after.textPhones, 0u);
  EXPECT_EQ(after.textEmails, 0u);
  EXPECT_LE(after.textDates * 100, before.textDates);
  EXPECT_LE(after.dates * 100, before.dates);
}

TEST(SafeHarborResidue, SampleCorpus) { expectSafeHarbor(testing::sampleCorpus(), "sample corpus"); }

TEST(SafeHarborResidue, PublicCorpus) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  expectSafeHarbor(testing::realCorpusFiles(), "public corpus");
}

}  // namespace
}  // namespace nimbrel
