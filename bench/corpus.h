// Small in-memory HL7 corpora for the micro-benchmarks: a few message templates of
// bench/gen_corpus.py ported to C++ (ADT^A01, ORU^R01, ORM^O01, MDM^T02), drawn
// from a fixed pool of patients that recur across messages, so every run sees the
// same bytes without touching the disk.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::bench {

// Builds synthetic HL7 messages as plain strings, with a single random stream passed by reference
// through every generator. makeCorpus picks a patient and a message type, the type's builder
// returns its segments, and those are joined into files. Builders copy the same person's fields
// into several segments and into the free text, so one identifier turns up in many places. Since
// all draws share one state, adding, dropping or reordering a draw changes everything generated
// after it.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // Each part must convert to string_view, so callers pass numbers through std::to_string first.
  std::string s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// SplitMix64: fixed output for a fixed seed on every platform.
class draws {
 public:
  explicit draws(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    // The state advances before it is mixed, so a seed of 0 works too. Unsigned overflow wraps by
    // definition and is part of the algorithm.
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must not be 0, because the remainder would divide by zero. The result lies in 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // With 30, the draws 0 to 29 succeed and 30 to 99 fail; 0 never succeeds and 100 always does.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename List>
  std::string_view pick(const List& l) {
    // The view points into the list's own text, so the list's strings must outlive it; the
    // constant tables in this header do. An empty list is not allowed, as below(0) would divide by
    // zero.
    return l[below(std::size(l))];
  }
  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
    return s;
  }
  std::string day(int firstYear, int years) {
    const int y = firstYear + static_cast<int>(below(static_cast<std::size_t>(years)));
    // Months run from 1 to 12 and days stop at 28, so each date exists in every month and year
    // without a calendar check.
    const int m = 1 + static_cast<int>(below(12));
    const int d = 1 + static_cast<int>(below(28));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
  }
  std::string stamp() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02zu%02zu%02zu", below(24), below(60), below(60));
    return cat(day(2023, 2), buf);
  }

 private:
  std::uint64_t s_;
};

// The declared size must match the number of entries: a missing one would compile as an empty
// view, and pick would then hand out blank names. The names with umlauts and accents put
// multi-byte UTF-8 into the messages.
inline constexpr std::array<std::string_view, 40> kLast = {
    "SMITH",  "JOHNSON", "WILLIAMS", "BROWN",    "JONES",  "GARCIA",   "MILLER",  "DAVIS",
    "OKAFOR", "NGUYEN",  "FERREIRA", "NAKAMURA", "PATEL",  "KOWALSKI", "MÜLLER",  "NÚÑEZ",
    "LEE",    "WALKER",  "HALL",     "ALLEN",    "YOUNG",  "KING",     "WRIGHT",  "SCOTT",
    "GREEN",  "BAKER",   "ADAMS",    "NELSON",   "HILL",   "CAMPBELL", "MITCHELL", "ROBERTS",
    "CARTER", "PHILLIPS", "EVANS",   "TURNER",   "TORRES", "PARKER",   "COLLINS", "EDWARDS"};
inline constexpr std::array<std::string_view, 32> kFirst = {
    "MARY",   "JAMES",  "PATRICIA", "JOHN",   "JENNIFER", "ROBERT", "LINDA",  "MICHAEL",
    "AMARA",  "DANIEL", "EMI",      "LUCAS",  "SARAH",    "DAVID",  "JOSÉ",   "ZOË",
    "KAREN",  "KEVIN",  "NANCY",    "BRIAN",  "LISA",     "GEORGE", "BETTY",  "EDWARD",
    "SANDRA", "RONALD", "ASHLEY",   "ANTHONY", "DONNA",   "MARK",   "EMILY",  "PAUL"};
// "Hill" is also a surname in kLast, so a street can coincide with a name.
inline constexpr std::array<std::string_view, 12> kStreets = {
    "Main", "Oak", "Pine", "Maple", "Cedar", "Elm", "Linden", "Lake", "Hill", "Park", "Walnut", "Ridge"};
// The last component is only the first three digits of the postal code; makePerson appends two
// more.
inline constexpr std::array<std::string_view, 6> kCities = {
    "Dayton^OH^454", "Columbus^OH^432", "Springfield^IL^627", "Madison^WI^537", "Austin^TX^787",
    "Denver^CO^802"};
inline constexpr std::array<std::string_view, 6> kFiller = {
    "Specimen received in good condition.",   "Results reviewed and verified.",
    "Continue current medication regimen.",   "Recommend repeat testing in three months.",
    "Fasting status confirmed at collection.", "Follow up with primary care as scheduled."};
// Each entry spans several OBX fields, from the test code in OBX-3 to the abnormal flag in OBX-8.
// The trailing bar of a normal result keeps its empty flag in place; without it the status F that
// oru appends would slip from OBX-11 to OBX-10.
inline constexpr std::array<std::string_view, 4> kTests = {
    "2093-3^Cholesterol total^LN||212|mg/dL|<200|H", "2345-7^Glucose^LN||98|mg/dL|70-99|",
    "718-7^Hemoglobin^LN||13.9|g/dL|13.5-17.5|", "2823-3^Potassium^LN||5.4|mmol/L|3.5-5.1|H"};

// Values are stored as the segments need them: addr and acct already contain their ^ components,
// while phone leaves out the area code. An empty middle or email means the person has none, and
// users test for that.
struct person {
  std::string last, first, middle, sex, mrn, ssn, dob, addr, area, phone, email, kinLast, kinFirst,
      acct;
};

inline std::string title(std::string_view upperAscii) {
  std::string s(upperAscii);
  // Starts at 1 to keep the first letter, and a letter after a space stays upper case too. Only A
  // to Z are changed, so the bytes of accented letters pass through: "MÜLLER" becomes "MÜller".
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i] >= 'A' && s[i] <= 'Z' && s[i - 1] != ' ') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  return s;
}

inline person makePerson(draws& d, std::size_t i) {
  person p;
  p.last = d.pick(kLast);
  p.first = d.pick(kFirst);
  p.middle = d.chance(60) ? std::string(1, static_cast<char>('A' + d.below(26))) : "";
  p.sex = d.chance(50) ? "F" : "M";
  // The remainder is taken before the addition, so numbers always have seven digits. Index 1 gives
  // 1007919; index 1137 gives 9003903, which wraps to 3904 and yields 1003904. As 7919 and 8999999
  // share no factor, no number repeats within the first 8999999 indexes.
  p.mrn = std::to_string(1000000 + i * 7919 % 8999999);
  p.ssn = cat(d.digits(3), "-", d.digits(2), "-", d.digits(4));
  p.dob = d.day(1930, 90);
  const std::string_view city = d.pick(kCities);
  // Cutting the city at its last ^ separates the postal prefix, so "Dayton^OH^454" with the digits
  // 17 ends as "Dayton^OH^45417^USA^H". An address without an apartment keeps an empty second
  // component.
  p.addr = cat(std::to_string(100 + d.below(9800)), " ", d.pick(kStreets), " St^",
               d.chance(30) ? cat("Apt ", std::to_string(1 + d.below(40)), "B") : "", "^",
               city.substr(0, city.rfind('^')), "^", city.substr(city.rfind('^') + 1), d.digits(2), "^USA^H");
  p.area = d.digits(3);
  p.phone = d.digits(7);
  p.email = d.chance(50) ? cat("pt", p.mrn, "@mailhost.net") : "";
  // Most relatives share the patient's surname, so the same name can stand for two people in a
  // message.
  p.kinLast = d.chance(70) ? p.last : std::string(d.pick(kLast));
  p.kinFirst = d.pick(kFirst);
  p.acct = cat("ACCT", p.mrn.substr(2), "^^^GH^AN");
  return p;
}

inline std::vector<person> makePool(std::size_t n, std::uint64_t seed) {
  // One stream serves the whole pool, so for a given seed a smaller pool equals the start of a
  // larger one.
  draws d(seed);
  std::vector<person> pool;
  for (std::size_t i = 0; i < n; ++i) pool.push_back(makePerson(d, i));
  return pool;
}

// Low indexes far more often than high ones, as patients recur in a feed.
inline const person& somePatient(draws& d, const std::vector<person>& pool) {
  const std::size_t a = d.below(pool.size());
  // The second draw is bounded by the first, which favours low indexes. In a pool of two, index 0
  // comes up three times in four: always when a is 0, and half the time when a is 1. The pool must
  // not be empty, and the returned reference lives only as long as it does.
  return pool[d.below(a + 1)];
}

inline std::string provider(draws& d) {
  // Number and name are drawn independently, so one number can appear with different names.
  return cat(std::to_string(1000 + d.below(300)), "^", d.pick(kLast), "^", d.pick(kFirst), "^^^DR^MD");
}

inline std::string mention(draws& d, const person& p) {
  // The sentences vary in what they reveal: some hold a name and record number, one only the SSN,
  // another only the relative. Names come in capitals or title case, so they need not match the
  // spelling in the PID segment.
  switch (d.below(6)) {
    case 0: return cat("Patient ", title(p.first), " ", title(p.last), " (MRN ", p.mrn, ") seen for follow-up.");
    case 1: return cat("Pt ", p.last, ", ", p.first, " DOB ", p.dob, ", MRN: ", p.mrn, ".");
    case 2: return cat("SSN ", p.ssn, " verified at registration.");
    case 3: return cat("Discussed results with ", title(p.kinFirst), " ", title(p.kinLast), " by phone.");
    case 4: return cat("Called ", title(p.last), " at home, left message to return call.");
    default: return cat("Reviewed with ", p.last, " by phone; chart ", p.mrn, " updated.");
  }
}

inline std::string freeText(draws& d, const person& p, std::size_t sentences) {
  std::string s;
  for (std::size_t i = 0; i < sentences; ++i) {
    if (i > 0) s += ' ';
    // About half the sentences are filler that names nobody, so a short text may hold no
    // identifier at all.
    s += d.chance(50) ? mention(d, p) : std::string(d.pick(kFiller));
  }
  return s;
}

inline std::string name(draws& d, std::string_view last, std::string_view first, std::string_view middle) {
  // A quarter of names are in title case, decided anew at each call, so one patient may be SMITH
  // in one segment and Smith in another.
  std::string n = d.chance(25) ? cat(title(last), "^", title(first)) : cat(last, "^", first);
  if (!middle.empty()) n += cat("^", middle);
  return n;
}

inline std::string pid(draws& d, const person& p, bool full) {
  std::string ids = cat(p.mrn, "^^^GH^MR");
  // The chance is drawn only when full is set, so the flag also changes how far the stream
  // advances.
  if (full && d.chance(50)) ids += cat("~", p.ssn, "^^^SSA^SS");
  std::string phones = cat("^PRN^PH^^1^", p.area, "^", p.phone);
  if (full && !p.email.empty()) phones += cat("~^NET^Internet^", p.email);
  // The runs of bars hold empty fields and fix the positions: name in PID-5, birth date in PID-7,
  // address in PID-11, account in PID-18 and SSN in PID-19.
  return cat("PID|1||", ids, "||", name(d, p.last, p.first, p.middle), "||", p.dob, "|", p.sex, "|||", p.addr,
             "||", phones, "|||||", p.acct, "|", p.ssn);
}

inline std::vector<std::string> adt(draws& d, const person& p, std::string_view ctrl) {
  const std::string t = d.stamp();
  return {cat("MSH|^~\\&|ADT|GENERAL HOSPITAL|RECEIVER|GENERAL HOSPITAL|", t, "||ADT^A01^ADT_A01|", ctrl,
              "|P|2.5.1"),
          cat("EVN|A01|", t),
          pid(d, p, true),
          cat("PD1|||GENERAL HOSPITAL^^1001|", provider(d)),
          cat("NK1|1|", name(d, p.kinLast, p.kinFirst, ""), "|SPO^Spouse|", p.addr, "|^PRN^PH^^1^", p.area, "^",
              d.digits(7)),
          cat("PV1|1|I|3W^312^A^GENERAL HOSPITAL||||", provider(d), "|", provider(d), "||MED||||1|||", provider(d),
              "|IN|V", d.digits(8)),
          "AL1|1|DA|PCN^Penicillin|MO|RASH",
          cat("DG1|1||I10^Essential hypertension^I10||", t, "|A"),
          cat("GT1|1|G", p.mrn, "|", name(d, p.last, p.first, p.middle), "||", p.addr, "|^PRN^PH^^1^", p.area, "^",
              p.phone, "||", p.dob, "|", p.sex, "||SEL|", p.ssn),
          cat("IN1|1|BCBS01^Blue Plan|60054|BLUE PLAN OF OHIO|PO Box 1800^^Columbus^OH^43215|||||||||||",
              name(d, p.last, p.first, p.middle), "|SEL|", p.dob, "|", p.addr, "|||||||||||||||||POL",
              d.digits(7)),
          cat("IN2|EMP", d.digits(5), "|", p.ssn)};
}

inline std::vector<std::string> oru(draws& d, const person& p, std::string_view ctrl) {
  const std::string t = d.stamp();
  const std::string placer = cat("ORD", d.digits(6), "^EHR");
  const std::string filler = cat("LAB", d.digits(6), "^LAB");
  const std::string doc = provider(d);
  std::vector<std::string> segs = {
      cat("MSH|^~\\&|LAB|GENERAL HOSPITAL|EHR|GENERAL HOSPITAL|", t, "||ORU^R01^ORU_R01|", ctrl, "|P|2.5.1"),
      pid(d, p, false),
      cat("ORC|RE|", placer, "|", filler, "||CM||||", t, "|||", doc),
      cat("OBR|1|", placer, "|", filler, "|24331-1^Lipid panel^LN|||", t, "|||||", freeText(d, p, 1), "|||", doc,
          "||||||", t, "|||F")};
  // Between one and four results. The loop walks the table cyclically from a random place, and as
  // n never exceeds the table size, no test repeats: with first 3 and n 2 it takes entries 0 and
  // 1.
  const std::size_t n = 1 + d.below(kTests.size());
  const std::size_t first = d.below(kTests.size());
  for (std::size_t i = 1; i <= n; ++i)
    segs.push_back(cat("OBX|", std::to_string(i), "|NM|", kTests[(first + i) % kTests.size()], "|||F|||", t));
  segs.push_back(cat("OBX|", std::to_string(n + 1), "|TX|8251-1^Comment^LN||", freeText(d, p, 3), "||||||F"));
  segs.push_back(cat("NTE|1|L|", freeText(d, p, 2)));
  return segs;
}

inline std::vector<std::string> orm(draws& d, const person& p, std::string_view ctrl) {
  const std::string t = d.stamp();
  const std::string placer = cat("ORD", d.digits(6), "^EHR");
  // Drawn once and reused, so the ordering provider is the same in PV1, ORC and OBR; ORC also gets
  // a second, separately drawn provider.
  const std::string doc = provider(d);
  return {cat("MSH|^~\\&|EHR|GENERAL HOSPITAL|LAB|GENERAL HOSPITAL|", t, "||ORM^O01^ORM_O01|", ctrl, "|P|2.5.1"),
          pid(d, p, false),
          cat("PV1|1|O|CLIN^101^A^GENERAL HOSPITAL||||", doc, "|||MED||||1|||", doc, "|IN|V", d.digits(8)),
          cat("ORC|NW|", placer, "|||SC||^^^", t, "^^R||", t, "|", provider(d), "||", doc),
          cat("OBR|1|", placer, "||3016-3^TSH^LN|||", t, "|||||", freeText(d, p, 1), "|||", doc)};
}

inline std::vector<std::string> mdm(draws& d, const person& p, std::string_view ctrl) {
  const std::string t = d.stamp();
  std::vector<std::string> segs = {
      cat("MSH|^~\\&|TRANS|GENERAL HOSPITAL|EHR|GENERAL HOSPITAL|", t, "||MDM^T02^MDM_T02|", ctrl, "|P|2.5.1"),
      cat("EVN|T02|", t), pid(d, p, false),
      cat("TXA|1|PN^Progress note|TX|", t, "|", provider(d), "||", t, "|||", provider(d), "||DOC", d.digits(8),
          "^GH||||||AU")};
  // Five to fourteen OBX segments of two sentences each, which makes this the type with the most
  // free text.
  const std::size_t n = 5 + d.below(10);
  for (std::size_t i = 1; i <= n; ++i)
    segs.push_back(cat("OBX|", std::to_string(i), "|TX|11506-3^Progress note^LN|", std::to_string(i), "|",
                       freeText(d, p, 2), "||||||F"));
  return segs;
}

enum class profile { adt, oru, mixed };

// Message type shares per profile, in percent: ADT, ORU, ORM, MDM.
inline std::array<unsigned, 4> shares(profile pr) {
  // Each row must add up to 100. makeCorpus reads just the first three shares and gives the
  // remainder to MDM.
  switch (pr) {
    case profile::adt: return {85, 10, 5, 0};
    case profile::oru: return {10, 85, 0, 5};
    default: return {40, 40, 12, 8};
  }
}

struct corpus {
  std::vector<std::string> files;
  std::size_t bytes = 0;
  std::size_t messages = 0;
};

// Files of one to three messages, CR line ends, about `target` bytes in all.
inline corpus makeCorpus(profile pr, std::size_t target, std::uint64_t seed = 1) {
  // Shared by all corpora whatever their seed, which affects only the choice of patients and the
  // message contents.
  static const std::vector<person> pool = makePool(2000, 42);
  draws d(seed);
  const std::array<unsigned, 4> sh = shares(pr);
  corpus c;
  while (c.bytes < target) {
    std::string file;
    // Six files in ten hold one message; the others hold two or three with equal odds.
    const std::size_t count = 1 + (d.chance(40) ? 1 + d.below(2) : 0);
    for (std::size_t k = 0; k < count; ++k) {
      const person& p = somePatient(d, pool);
      const std::string ctrl = cat("M", std::to_string(c.messages));
      unsigned x = static_cast<unsigned>(d.below(100));
      std::vector<std::string> segs;
      // Each failed test subtracts its share, which cannot underflow because x was at least that
      // large. In the mixed profile 85 becomes 45, then 5, which is below 12 and selects ORM.
      if (x < sh[0]) segs = adt(d, p, ctrl);
      else if ((x -= sh[0]) < sh[1]) segs = oru(d, p, ctrl);
      else if ((x -= sh[1]) < sh[2]) segs = orm(d, p, ctrl);
      else segs = mdm(d, p, ctrl);
      // The last segment gets its CR too, so files can be joined end to end without two segments
      // merging.
      for (const std::string& s : segs) file += cat(s, "\r");
      ++c.messages;
    }
    // The size must be added before the string is moved away. Only whole files count, so the total
    // may overshoot the target by part of a file.
    c.bytes += file.size();
    c.files.push_back(std::move(file));
  }
  return c;
}

}  // namespace nimbrel::bench
