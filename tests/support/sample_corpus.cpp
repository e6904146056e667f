/*
 * Generates a repeatable set of HL7 v2 files for tests. A fixed pool of invented people supplies
 * names, identifiers, dates and addresses; the message builders put one person's values both into
 * structured fields and, in other shapes, into free text. Segments are written with the standard
 * separators and translated to the message's own when `makeFile` joins them. Each generated file
 * has its own seed, and the order of draws is part of the result: a draw added, removed or moved
 * changes everything drawn after it from the same generator. Hand-written edge cases and one long
 * note complete the set.
 */
#include "support/sample_corpus.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace nimbrel::testing {
namespace {

using std::string;
using std::string_view;
using namespace std::string_literals;

// `v` (not negative) in decimal, zeros in front up to `width` digits.
string padded(std::size_t v, std::size_t width) {
  // Pads but never cuts: 7 at width 3 gives "007", while 1234 at width 3 stays "1234".
  string s = std::to_string(v);
  return string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// SplitMix64: integer arithmetic only, so every platform draws the same.
class draws {
 public:
  explicit draws(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    // The state moves on by a fixed step, wrapping at 64 bits, and only the copy `z` is mixed. The
    // seed alone therefore settles the whole sequence.
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // `n` must not be zero, as the remainder would be undefined. The result lies in 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Takes one draw whatever `p` is: 0 is never true, 100 always is.
  bool percent(unsigned p) { return below(100) < p; }
  template <typename T, std::size_t N>
  const T& pick(const T (&list)[N]) {
    // The bound comes from the array's type, so a list can grow or shrink without a count to keep
    // in step. The reference is to the list's own element.
    return list[below(N)];
  }
  // Leading zeros can occur, so the result is text of exactly `n` digits and not a number.
  string digits(std::size_t n) {
    string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
    return s;
  }
  string upper(std::size_t n) {
    string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + below(26)));
    return s;
  }
  // Each draw in a statement of its own: the order of function arguments is unspecified.
  string day(std::size_t firstYear, std::size_t years) {
    // The range excludes its end: `day(2023, 2)` gives a date in 2023 or 2024.
    const std::size_t y = firstYear + below(years);
    const std::size_t m = 1 + below(12);
    // Stopping at 28 makes the date valid in every month, February included, without a calendar.
    const std::size_t dd = 1 + below(28);
    return padded(y, 4) + padded(m, 2) + padded(dd, 2);
  }
  string clock() {
    const std::size_t h = below(24);
    const std::size_t m = below(60);
    const std::size_t sec = below(60);
    return padded(h, 2) + padded(m, 2) + padded(sec, 2);
  }

 private:
  std::uint64_t s_;
};

// Copies the parts before returning, so temporaries built inside the braces of a call are fine.
// Braced elements are evaluated from left to right, which also fixes the order of any draws among
// them.
string cat(std::initializer_list<string_view> parts) {
  string s;
  for (string_view p : parts) s.append(p);
  return s;
}

// Fields joined with the standard field separator; the message's own separators
// are put in afterwards.
string seg(std::initializer_list<string_view> fields) {
  string s;
  bool first = true;
  for (string_view f : fields) {
    // The separator is added even for an empty field, so positions hold: "A", an empty field and
    // "B" give "A||B". Unlike `segAt`, empty fields at the end keep their separators too.
    if (!first) s += '|';
    first = false;
    s.append(f);
  }
  return s;
}

// A segment from (field number, value) pairs in ascending order; the fields
// between them stay empty, and empty fields at the end are left out.
string segAt(string_view id, std::initializer_list<std::pair<int, string>> fields) {
  string s(id);
  int at = 0;
  for (const auto& [n, v] : fields) {
    // Skipping leaves `at` alone, so the next filled field adds the missing separators. With
    // values x for field 2 and y for field 5, two separators go before x and three more before y:
    // "PID||x|||y". A number lower than one already written would add none and run the two values
    // together.
    if (v.empty()) continue;
    for (; at < n; ++at) s += '|';
    s += v;
  }
  return s;
}

// Bytes outside A to Z stay as they are, which keeps UTF-8 sequences and Latin-1 letters whole; an
// accented capital is not lowered.
string asciiLower(string_view s) {
  string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// --- Separators, as MSH declares them.

struct separators {
  // These are the characters the message body uses. `encoding` is written separately, since the
  // header may declare fewer or more characters than the body has use for.
  char fs, comp, rep, esc, sub;
  string_view encoding;  // MSH-2 as written
};

// The first entry must stay the standard set: `makeFile` takes it by its index for the ordinary
// case and draws among the others for the rest.
constexpr separators kSeparators[] = {
    {'|', '^', '~', '\\', '&', "^~\\&"},
    {'#', '^', '~', '\\', '&', "^~\\&"},
    {'|', '$', '*', '%', '!', "$*%!"},
    {'!', ':', ';', '\\', '&', ":;\\&"},
    {'|', '^', '~', '\\', '&', "^~"},      // escape and subcomponent keep their defaults
    {'|', '^', '~', '\\', '&', ""},        // all four defaults
    {'|', '^', '~', '\\', '&', "^~\\&#"},  // a fifth encoding character, ignored
};

// Written with the standard separators, sent with the message's own.
string localize(string_view text, const separators& s) {
  string out(text);
  // Swaps byte for byte, free text included. A character that already equals one of the message's
  // own separators is not escaped: where the component separator is a colon, the one in "MRN: "
  // reads as a separator as well.
  for (char& c : out) {
    switch (c) {
      case '|': c = s.fs; break;
      case '^': c = s.comp; break;
      case '~': c = s.rep; break;
      case '\\': c = s.esc; break;
      case '&': c = s.sub; break;
      default: break;
    }
  }
  return out;
}

// --- People. Each name in upper and in title case, as senders write them; the
// lower case is derived. Latin-1 bytes (not UTF-8) where the comment says so.

struct nameForms {
  string_view upper, title;
};

// The list mixes very short names, names of several words, apostrophes, hyphens, UTF-8 and bytes
// that are not valid UTF-8. A letter written as \x45 or \x41 follows a hex escape: a plain E or A
// there would be read as another digit of that escape.
constexpr nameForms kLast[] = {
    {"SMITH", "Smith"},
    {"JOHNSON", "Johnson"},
    {"OKAFOR", "Okafor"},
    {"NGUYEN", "Nguyen"},
    {"FERREIRA", "Ferreira"},
    {"NAKAMURA", "Nakamura"},
    {"KOWALSKI", "Kowalski"},
    {"O'NEIL", "O'Neil"},
    {"VAN DER BERG", "van der Berg"},
    {"LI", "Li"},
    {"NG", "Ng"},
    {"SMITH-JONES", "Smith-Jones"},
    {"DE LA CRUZ", "de la Cruz"},
    {"M\xC3\x9CLLER", "M\xC3\xBCller"},
    {"M\xDCLLER", "M\xFCller"},            // Latin-1
    {"N\xDA\xD1\x45Z", "N\xFA\xF1\x65z"},  // Latin-1
    {"GARC\xC3\x8D\x41", "Garc\xC3\xAD\x61"},
    {"GRO\xC3\x9F", "Gro\xC3\x9F"},
    {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\xB1\xCF\x82"},
    {"\xC4\xB0NCE", "\xC4\xB0nce"},
    {"PATEL", "Patel"},
    {"BROWN", "Brown"},
    {"YILMAZ", "Yilmaz"},
    {"ABERNATHY", "Abernathy"},
};

constexpr nameForms kFirst[] = {
    {"MARY", "Mary"},
    {"JOHN", "John"},
    {"AMARA", "Amara"},
    {"EMI", "Emi"},
    {"LUCAS", "Lucas"},
    {"SARAH", "Sarah"},
    {"KEVIN", "Kevin"},
    {"AL", "Al"},
    {"MARY ANN", "Mary Ann"},
    {"ANNE-MARIE", "Anne-Marie"},
    {"JOS\xC3\x89", "Jos\xC3\xA9"},
    {"JOSE\xCC\x81", "Jose\xCC\x81"},  // decomposed accent
    {"ZO\xC3\x8B", "Zo\xC3\xAB"},
    {"J\xD6RG", "J\xF6rg"},  // Latin-1
    {"\xC3\x89LODIE", "\xC3\x89lodie"},
    {"\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
    {"DANIEL", "Daniel"},
    {"PRIYA", "Priya"},
};

// One literal is split before its "e" because that letter is a hex digit and would otherwise be
// taken into the escape in front of it.
constexpr string_view kStreets[] = {"Main St", "Oak Ave", "Linden Rd", "Elm St", "Lake Dr", "M\xFChlweg",
                                     "Stra\xC3\x9F" "e 4", "Cedar Ct"};
// City, state and the first three digits of the ZIP code. `address` cuts at the last separator and
// adds the person's two further digits, so each entry needs this shape.
constexpr string_view kCities[] = {"Dayton^OH^454", "Columbus^OH^432", "Springfield^IL^627", "Austin^TX^787",
                                    "K\xF6ln^NW^506"};

// Other functions slice these by position. `ssn` always has its hyphens at offsets 3 and 6,
// `phone` has seven digits, `city` includes the state and ZIP prefix, and `zip` is only the last
// two digits. `middle`, `apt` and `email` may be empty.
struct person {
  nameForms last, first, kinLast, kinFirst;
  string middle, sex, mrn, altId, shortId, ssn, dob, street, apt, city, zip, area, phone, email, acct, dl, employee;
};

person makePerson(draws& d, std::size_t i) {
  person p;
  p.last = d.pick(kLast);
  p.first = d.pick(kFirst);
  // Relatives often share the patient's family name, so one name then stands for two people in the
  // same message.
  p.kinLast = d.percent(60) ? p.last : d.pick(kLast);
  p.kinFirst = d.pick(kFirst);
  p.middle = d.percent(50) ? d.upper(1) : "";
  p.sex = d.percent(50) ? "F" : "M";
  // Computed from the index, not drawn: person 0 gets 1000000, person 1 gets 1007919, person 239
  // gets 2892641. The products stay below the modulus for the whole pool, so no two people share a
  // number, and it always has seven digits.
  p.mrn = std::to_string(1000000 + (i * 7919) % 8999999);
  p.altId = cat({d.upper(2), d.digits(2), "-", d.digits(3)});
  p.shortId = d.digits(4);  // as short as a recorded identifier may be
  p.ssn = cat({d.digits(3), "-", d.digits(2), "-", d.digits(4)});
  p.dob = d.day(1925, 95);
  p.street = cat({std::to_string(10 + d.below(9900)), " ", d.pick(kStreets)});
  p.apt = d.percent(30) ? cat({"Apt ", std::to_string(1 + d.below(40)), "B"}) : "";
  p.city = d.pick(kCities);
  p.zip = d.digits(2);
  p.area = d.digits(3);
  p.phone = d.digits(7);
  // The address contains the record number, so that identifier also turns up inside a longer word.
  p.email = d.percent(50) ? cat({"pt", p.mrn, "@mailhost.net"}) : "";
  p.acct = cat({"ACCT", d.digits(6)});
  p.dl = cat({"OH", d.digits(8)});
  p.employee = cat({"E", d.digits(5)});
  return p;
}

// Built once, on the first call, from a seed of its own, so the files' draws do not affect it.
// References into it stay valid because it never changes afterwards. `longNote` needs at least 40
// people here.
const std::vector<person>& people() {
  static const std::vector<person> pool = [] {
    draws d(20241119);
    std::vector<person> out;
    for (std::size_t i = 0; i < 240; ++i) out.push_back(makePerson(d, i));
    return out;
  }();
  return pool;
}

// Low numbers far more often, as patients recur in a feed.
const person& somePatient(draws& d) {
  // The first draw sets an upper bound and the second picks at or below it. Index 0 is within
  // reach of every bound, while index 239 needs both draws to hit 239, one chance in 57600.
  const std::size_t a = d.below(people().size());
  return people()[d.below(a + 1)];
}

// --- Field values.

// A pick from a braced list of literals.
string_view pickOne(draws& d, std::initializer_list<string_view> list) { return list.begin()[d.below(list.size())]; }


// Four times in six the name is in upper case, once in title case and once in lower case. The
// lower case starts from the title form, whose accented letters are mostly small already.
string caseForm(draws& d, const nameForms& n) {
  switch (d.below(6)) {
    case 0: return string(n.title);
    case 1: return asciiLower(n.title);
    default: return string(n.upper);
  }
}

string xpn(draws& d, const nameForms& last, const nameForms& first, string_view middle) {
  // One draw decides for both names, so family and given name share their case.
  const bool title = d.percent(20);
  string v = cat({title ? last.title : last.upper, "^", title ? first.title : first.upper});
  // Each of these two lines replaces the whole value, so the null given name wins when both
  // chances hit. The middle name is then added to whichever form is left.
  if (d.percent(4)) v = cat({" ^", first.upper});        // a blank family name
  if (d.percent(4)) v = cat({last.upper, "^\"\""});  // a null given name
  if (!middle.empty() || d.percent(20)) v += cat({"^", middle});
  if (d.percent(20)) v += cat({"^", d.percent(50) ? "JR" : "", "^", d.percent(50) ? "MRS" : "DR", "^L"});
  return v;
}

string patientNames(draws& d, const person& p) {
  string v = xpn(d, p.last, p.first, p.middle);
  if (d.percent(15)) v += cat({"~", d.pick(kLast).upper, "^", p.first.upper, "^^^^^M"});  // maiden or alias
  // Adds an empty repetition and then one holding the null value, after the real names.
  if (d.percent(5)) v += "~~\"\"";
  return v;
}

string provider(draws& d) {
  const nameForms& l = d.pick(kLast);
  const nameForms& f = d.pick(kFirst);
  // Gives 1000 to 1899. The second provider of a repeated field is numbered from 2000, so the two
  // never share an identifier.
  const string id = std::to_string(1000 + d.below(900));
  switch (d.below(5)) {
    case 0: return cat({id, "^", l.title, "^", f.title, "^^^Dr.^MD"});
    case 1: return cat({id, "^", l.upper, "^", f.upper, "^Q^^DR^MD^^GH&1.2.840&ISO"});
    case 2:
      return cat({id, "^", l.upper, "^", f.upper, "~", std::to_string(2000 + d.below(900)), "^", d.pick(kLast).upper});
    case 3: return "\"\"";
    default: return cat({id, "^", l.upper, "^", f.upper, "^^^DR^MD"});
  }
}

// The person is packed into subcomponents of the first component; the start and end dates follow
// as components. The dates are drawn independently, so the end may come before the start.
string ndl(draws& d) {
  const nameForms& l = d.pick(kLast);
  return cat({std::to_string(1000 + d.below(900)), "&", l.upper, "&", d.pick(kFirst).upper, "&&&DR^", d.day(2023, 2),
              "^", d.day(2024, 1), "^3W"});
}

string patientIds(draws& d, const person& p) {
  string v = cat({p.mrn, "^^^GH^MR"});
  // The first three cases add repetitions after the record number, the next two replace the value
  // with another form of the same number, and the last leaves it alone.
  switch (d.below(6)) {
    case 0: v += cat({"~", p.ssn, "^^^SSA^SS"}); break;
    case 1: v += cat({"~", p.altId, "^^^GH&1.2.3&ISO^PI"}); break;
    case 2: v += cat({"~~\"\"~", p.dl, "^^^OH^DL"}); break;
    case 3: v = cat({p.mrn, "^4^M10^GH^MR"}); break;
    case 4: v = cat({"\\H\\", p.mrn, "\\N\\^^^GH^MR"}); break;  // highlighted
    default: break;
  }
  return v;
}

string address(draws& d, const person& p) {
  const string_view city = p.city;
  // For "Dayton^OH^454" the cut is at 9: city and state come before it, and "454" with a `zip` of
  // "01" makes "45401".
  const std::size_t cut = city.rfind('^');
  string v = cat({p.street, "^", p.apt, "^", city.substr(0, cut), "^", city.substr(cut + 1), p.zip});
  switch (d.below(8)) {
    case 0: v += cat({"-", d.digits(4), "^USA^H"}); break;
    case 1: v += "^USA^M~PO Box 12^^Dayton^OH^45401^USA^M"; break;
    case 2: {  // street address with its parts as subcomponents
      // The street always starts with a number and a space, so the search succeeds: "123 Main St"
      // becomes "123 Main St&Main St&123".
      const std::size_t space = p.street.find(' ');
      v = cat({p.street, "&", p.street.substr(space + 1), "&", p.street.substr(0, space), "^^", city.substr(0, cut),
               "^", city.substr(cut + 1), p.zip, "^USA"});
      break;
    }
    // Drops all that was built above: a null street with a fixed city, and nothing of the person's
    // own address.
    case 3: v = "\"\"^^Dayton^OH"; break;
    default: v += "^USA^H"; break;
  }
  return v;
}

string phones(draws& d, const person& p) {
  string v;
  // The same digits in three layouts: two written in one piece, such as "(937)555-0100", and the
  // usual one with area code and number in components 6 and 7.
  switch (d.below(5)) {
    case 0: v = cat({"(", p.area, ")", p.phone.substr(0, 3), "-", p.phone.substr(3)}); break;
    case 1: v = cat({p.area, "-", p.phone.substr(0, 3), "-", p.phone.substr(3), "X", d.digits(3)}); break;
    default: v = cat({"^PRN^PH^^1^", p.area, "^", p.phone}); break;
  }
  // The e-mail address goes into the fourth component of a further repetition. The chance is drawn
  // only for people who have an address.
  if (!p.email.empty() && d.percent(60)) v += cat({"~^NET^Internet^", p.email});
  if (d.percent(10)) v += "~\"\"";
  return v;
}

// `day` must be eight digits, year first. Half of the draws return it unchanged; the others add a
// time, an offset or a component, cut it to the year or month, or replace it.
string date(draws& d, string_view day) {
  switch (d.below(12)) {
    case 0: return cat({day, d.clock()});
    case 1: return cat({day, d.clock(), "-0500"});
    case 2: return cat({day.substr(0, 4)});
    case 3: return cat({day.substr(0, 6)});
    case 4: return cat({day, "^D"});
    // A real leap day, the 29th of February in a year without one, month 13, a dashed date, a zero
    // year and the null value.
    case 5: return string(pickOne(d, {"20000229", "19000229", "20241301", "1987-06-14", "00000101", "\"\""}));
    default: return string(day);
  }
}

string ssnField(draws& d, const person& p) {
  switch (d.below(8)) {
    // Takes the digit groups from around the hyphens: "123-45-6789" becomes "123456789".
    case 0: return cat({p.ssn.substr(0, 3), p.ssn.substr(4, 2), p.ssn.substr(7)});
    case 1: return "\"\"";
    case 2: return cat({"\\H\\", p.ssn, "\\N\\"});
    // The escape is the hex form of a space, so the decoded value starts with a blank.
    case 3: return cat({"\\X20\\", p.ssn});
    default: return p.ssn;
  }
}

// --- Free text that repeats what the structured fields carry, in other cases and
// shapes, with escapes and separators in it; and prose lines that continue it.

// The name with its first K written as the Kelvin sign, which folds to k.
string kelvin(string_view name) {
  string s(name);
  // Only the first capital K is replaced; a name without one comes back unchanged, and the
  // caller's sentence then has the plain name twice.
  const std::size_t at = s.find('K');
  if (at != string::npos) s.replace(at, 1, "\xE2\x84\xAA");
  return s;
}

string mention(draws& d, const person& p) {
  // Both forms are drawn before the switch, so each sentence uses the same number of draws up to
  // here, whether or not it needs them.
  const string last = caseForm(d, p.last), first = caseForm(d, p.first);
  switch (d.below(17)) {
    case 0: return cat({"Patient ", p.first.title, " ", p.last.title, " (MRN ", p.mrn, ") seen for follow-up."});
    case 1: return cat({"Pt ", p.last.upper, ", ", p.first.upper, " DOB ", p.dob, ", MRN: ", p.mrn, "."});
    case 2:
      // The number appears twice, with hyphens and as nine bare digits, so both spellings of one
      // recorded value stand in one sentence.
      return cat({"SSN ", p.ssn, " verified; the form showed ", p.ssn.substr(0, 3), p.ssn.substr(4, 2), p.ssn.substr(7),
                  "."});
    case 3: return cat({"Discussed results with ", p.kinFirst.title, " ", p.kinLast.title, " by phone."});
    case 4: return cat({"called ", asciiLower(p.last.title), " at home\\.br\\left message for ", first, "."});
    // Separators inside free text: `localize` later turns them into the message's own, which
    // splits the sentence into components and repetitions.
    case 5: return cat({last, "^", first, " per chart ", p.mrn, "~see prior"});
    // Near misses: the name runs on into a longer word, and the number has a letter before it or
    // one digit more after it.
    case 6: return cat({p.last.upper, "SON is not related; x", p.mrn, " and ", p.mrn, "5 are no MRNs."});
    // The escape stands for the subcomponent separator, so the two names are joined by an
    // ampersand once decoded.
    case 7: return cat({"Name on file: ", p.last.upper, "\\T\\", p.first.upper, ", id ", p.altId, "."});
    case 8: return cat({first, "'s mother (", p.kinLast.upper, ") at bedside."});
    case 9: return cat({"R\xE9sultat normal pour ", last, ", ", first, "."});  // Latin-1
    case 10: return cat({"Account ", p.acct, "; licence ", p.dl, "; e-mail ", p.email, "."});
    case 11: return cat({"[", last, "] (", p.mrn, ") {", p.ssn, "}"});
    case 12: return cat({"Mr/Ms ", last, "&", first, " reviewed\\X0D\\\\X0A\\ok"});
    case 13:  // Latin-1, then UTF-8, around the words
      // The same byte can be a letter in Latin-1 or half of a UTF-8 pair, so these decide whether
      // the name or number beside it stands as a word of its own.
      return cat({"\xAB", p.last.upper, "\xBB and ", p.last.upper, "\xB4s file; \xE9", p.mrn, " \xC3\xA9", p.mrn, " ",
                  p.mrn, "\xE9 ", p.mrn, "\xC3\xA9"});
    // The ward has only the last three digits of the short identifier, so it is a part of a
    // recorded value and not the value itself.
    case 14: return cat({"Bed ", p.shortId, ", ward ", p.shortId.substr(1), "; SSN \\H\\", p.ssn, "\\N\\."});
    case 15: return cat({"\\H\\", p.last.upper, "\\N\\ or ", kelvin(p.last.upper), " (", p.mrn, "\\.br\\", p.mrn, ")"});
    default: return "Specimen received in good condition; results reviewed.";
  }
}

string freeText(draws& d, const person& p, std::size_t sentences) {
  string s;
  // About seven sentences in ten mention the person; the others are neutral and give no recorded
  // value.
  for (std::size_t i = 0; i < sentences; ++i) {
    if (i > 0) s += ' ';
    s += d.percent(70) ? mention(d, p) : string(pickOne(d, {"Continue current regimen.", "Fasting confirmed.",
                                                            "Recommend repeat testing in three months."}));
  }
  return s;
}

// Lines that do not read as a segment start, before or after any rewrite: they
// begin with a lower-case word or a non-letter.
string proseLine(draws& d, const person& p) {
  switch (d.below(5)) {
    case 0: return cat({"and reviewed again with ", asciiLower(p.last.title), " today"});
    case 1: return cat({"  see also chart ", p.mrn, " for ", p.last.upper});
    case 2: return cat({"- ", p.first.title, " ", p.last.title, " agrees with the plan"});
    case 3: return cat({"(continued) SSN ", p.ssn, " on file"});
    default: return "end of note";
  }
}

// --- Segments and messages.

struct segment {
  string text;                     // standard separators, no line end
  std::vector<string> following;   // lines that continue it, sent as they are
};

// One per message. Generator and person are references, so a builder advances the draws of the
// whole file, while `control` and `stamp` belong to the message and repeat wherever it needs them.
struct context {
  draws& d;
  const person& p;
  string control;
  string stamp;
};

string msh(const separators& s, string_view rest) {
  // The separator appears on both sides of the encoding characters, as the one after "MSH" is
  // itself the first field. The one-byte views point into `s`, which must live until `cat` has
  // copied them.
  return cat({"MSH", string_view(&s.fs, 1), s.encoding, string_view(&s.fs, 1), rest});
}

segment pid(context& c, bool full) {
  draws& d = c.d;
  const person& p = c.p;
  // These values are settled before the field list. `death` must be, as it fills field 29 and also
  // decides whether field 30 says "Y".
  const string mother = d.percent(40) ? cat({d.pick(kLast).upper, "^", d.pick(kFirst).upper}) : "";
  const string alias = d.percent(10) ? cat({p.last.upper, "^", d.pick(kFirst).upper}) : "";
  const string death = full && d.percent(8) ? date(d, d.day(2024, 1)) : "";
  string s = segAt("PID", {{1, "1"},
                           {2, d.percent(20) ? p.altId : d.percent(20) ? p.shortId : ""},
                           {3, patientIds(d, p)},
                           {4, d.percent(10) ? p.dl + "^^^OH" : ""},
                           {5, patientNames(d, p)},
                           {6, mother},
                           {7, date(d, p.dob)},
                           {8, p.sex},
                           {9, alias},
                           {10, "2106-3^White^HL70005"},
                           {11, address(d, p)},
                           {12, "MONTGOMERY"},
                           {13, phones(d, p)},
                           {14, d.percent(30) ? phones(d, p) : ""},
                           {15, "ENG"},
                           {16, "M"},
                           {18, d.percent(70) ? cat({p.acct, "^^^GH^AN"}) : ""},
                           {19, ssnField(d, p)},
                           {20, d.percent(40) ? p.dl : ""},
                           {21, d.percent(15) ? cat({people()[0].mrn, "^^^GH^MR"}) : ""},
                           {23, d.percent(60) ? "Dayton, Ohio" : ""},
                           {24, "N"},
                           {29, death},
                           {30, death.empty() ? "" : "Y"}});
  // Four separators with nothing between them, following the last filled field, which `segAt`
  // alone would never write.
  if (full && d.percent(30)) s += "||||";  // as some senders pad it
  return {s, {}};
}

segment nk1(context& c, int n) {
  draws& d = c.d;
  const person& p = c.p;
  // Relatives come in two layouts: name, address and phones in fields 2 to 6, or the employer
  // form, which has them from field 30 on and adds identifiers of its own.
  if (d.percent(60))
    return {segAt("NK1", {{1, std::to_string(n)},
                          {2, xpn(d, p.kinLast, p.kinFirst, "")},
                          {3, string(pickOne(d, {"SPO^Spouse", "MTH^Mother", "CHD^Child"}))},
                          {4, address(d, p)},
                          {5, phones(d, p)},
                          {6, d.percent(20) ? phones(d, p) : ""},
                          {7, "EC^Emergency contact"}}),
            {}};
  return {segAt("NK1", {{1, std::to_string(n)},
                        {3, "EMP^Employer"},
                        {16, date(d, d.day(1940, 60))},
                        {30, xpn(d, p.kinLast, p.kinFirst, "")},
                        {31, phones(d, p)},
                        {32, address(d, p)},
                        {33, cat({p.employee, "^^^GH"})},
                        {37, ssnField(d, p)}}),
          {}};
}

segment pv1(context& c) {
  draws& d = c.d;
  // One draw for all three late fields: the segment ends either at field 19 or at field 52.
  const bool more = d.percent(40);
  return {segAt("PV1", {{1, "1"},
                        {2, string(pickOne(d, {"I", "O", "E"}))},
                        {3, "3W^312^A^GENERAL HOSP"},
                        {7, provider(d)},
                        {8, provider(d)},
                        {9, d.percent(30) ? provider(d) : ""},
                        {10, "MED"},
                        {14, "1"},
                        {17, provider(d)},
                        {18, "IN"},
                        {19, cat({"V", d.digits(8), "^^^GH^VN"})},
                        {44, more ? c.stamp : ""},
                        {50, more ? cat({"A", d.digits(6)}) : ""},
                        {52, more ? provider(d) : ""}}),
          {}};
}

// The guarantor is the patient, so the same values recur. `address`, `phones`, `date` and
// `ssnField` draw again, however, and may write them in another layout than PID does.
segment gt1(context& c) {
  draws& d = c.d;
  const person& p = c.p;
  return {segAt("GT1", {{1, "1"},
                        {2, cat({"G", p.mrn, "^^^GH"})},
                        {3, xpn(d, p.last, p.first, p.middle)},
                        {4, d.percent(30) ? xpn(d, p.kinLast, p.kinFirst, "") : ""},
                        {5, address(d, p)},
                        {6, phones(d, p)},
                        {8, date(d, p.dob)},
                        {9, p.sex},
                        {10, "P"},
                        {11, "SEL^Self"},
                        {12, ssnField(d, p)},
                        {16, d.percent(50) ? "ACME TOOL^^^^^^L" : ""},
                        {17, "1 Industry Way^^Dayton^OH^45402"},
                        {18, "^WPN^PH^^1^937^5550100"},
                        {19, p.employee}}),
          {}};
}

// Repeats the patient as the insured person. The policy and member numbers are drawn here, so they
// belong to no `person` and occur nowhere else by design of the pool.
segment in1(context& c) {
  draws& d = c.d;
  const person& p = c.p;
  return {segAt("IN1", {{1, "1"},
                        {2, "BCBS01^Blue Plan"},
                        {3, "60054"},
                        {4, "BLUE PLAN OF OHIO"},
                        {5, "PO Box 1800^^Columbus^OH^43215"},
                        {8, "GRP01"},
                        {16, xpn(d, p.last, p.first, p.middle)},
                        {17, "SEL"},
                        {18, date(d, p.dob)},
                        {19, address(d, p)},
                        {36, cat({"POL", d.digits(7)})},
                        {49, cat({"M", d.digits(9)})}}),
          {}};
}

segment in2(context& c) {
  draws& d = c.d;
  return {segAt("IN2", {{1, c.p.employee},
                        {2, ssnField(d, c.p)},
                        {6, cat({d.digits(9), "A"})},
                        {8, cat({"MCD", d.digits(6)})}}),
          {}};
}

// The prior record number is drawn here, while the alternate identifier and account are the
// person's own. The prior name keeps the family name and draws another given name.
segment mrg(context& c) {
  draws& d = c.d;
  return {segAt("MRG", {{1, cat({std::to_string(2000000 + d.below(900000)), "^^^GH^MR"})},
                        {2, c.p.altId},
                        {3, c.p.acct},
                        {5, cat({"V", d.digits(8)})},
                        {7, xpn(d, c.p.last, d.pick(kFirst), "")}}),
          {}};
}

// Both order numbers come from the caller, so that ORC and OBR of one message can carry the same
// ones. An empty filler leaves field 3 empty.
segment orc(context& c, string_view placer, string_view filler) {
  draws& d = c.d;
  return {segAt("ORC", {{1, string(pickOne(d, {"NW", "RE", "SC"}))},
                        {2, string(placer)},
                        {3, string(filler)},
                        {4, d.percent(30) ? cat({"GRP", d.digits(5)}) : ""},
                        {5, "CM"},
                        {9, c.stamp},
                        {10, provider(d)},
                        {11, d.percent(30) ? provider(d) : ""},
                        {12, provider(d)}}),
          {}};
}

segment obr(context& c, string_view placer, string_view filler) {
  draws& d = c.d;
  // Fields 28 to 35 are filled only together with this draw. The later chances are tested after
  // it, so they use no draw when it is false.
  const bool more = d.percent(50);
  return {segAt("OBR", {{1, "1"},
                        {2, string(placer)},
                        {3, string(filler)},
                        {4, "24331-1^Lipid panel^LN"},
                        {7, c.stamp},
                        {13, d.percent(70) ? freeText(d, c.p, 1) : ""},
                        {16, provider(d)},
                        {18, cat({"PF", d.digits(4)})},
                        {19, cat({"PF2", d.digits(3)})},
                        {20, d.percent(30) ? cat({"FF", d.digits(5)}) : ""},
                        {22, c.stamp},
                        {25, "F"},
                        {28, more ? cat({provider(d), "~", provider(d)}) : ""},
                        {32, more ? ndl(d) : ""},
                        {33, more && d.percent(50) ? ndl(d) : ""},
                        {34, more ? ndl(d) : ""},
                        {35, more && d.percent(30) ? ndl(d) : ""}}),
          {}};
}

// Each entry is a run of fields, OBX-3 to OBX-8. `oru` adds "|||F|||" and the time, which puts F
// in field 11 and the time in field 14. An entry without a flag must keep its final separator, or
// both would move one field forward.
constexpr string_view kTests[] = {
    "2093-3^Cholesterol^LN||212|mg/dL|<200|H", "2345-7^Glucose^LN||98|mg/dL|70-99|",
    "718-7^Hemoglobin^LN||13.9|g/dL|13.5-17.5|", "2823-3^Potassium^LN||5.4|mmol/L|3.5-5.1|H"};

// A text observation. It ends at OBX-5 when prose lines continue it, so that they
// belong to the free text.
segment obxText(context& c, int n) {
  draws& d = c.d;
  string value = freeText(d, c.p, 1 + d.below(3));
  if (d.percent(20)) value += cat({"~", freeText(d, c.p, 1)});
  if (d.percent(25)) {
    std::vector<string> more;
    // One to three lines. The segment below leaves out the status and time fields, so the text
    // value is the last thing before them.
    for (std::size_t k = 1 + d.below(3); k > 0; --k) more.push_back(proseLine(d, c.p));
    return {segAt("OBX", {{1, std::to_string(n)}, {2, "TX"}, {3, "8251-1^Comment^LN"}, {5, value}}), more};
  }
  return {segAt("OBX", {{1, std::to_string(n)},
                        {2, string(pickOne(d, {"TX", "FT", "ST"}))},
                        {3, "8251-1^Comment^LN"},
                        {4, std::to_string(n)},
                        {5, value},
                        {11, "F"},
                        {14, c.stamp}}),
          {}};
}

segment nte(context& c, int n) {
  draws& d = c.d;
  // With a line following, the comment must be the last field, so the type field that the other
  // form ends with is left out.
  if (d.percent(20)) return {seg({"NTE", std::to_string(n), "L", freeText(d, c.p, 1)}), {proseLine(d, c.p)}};
  return {seg({"NTE", std::to_string(n), "L", freeText(d, c.p, 1 + d.below(2)), "RE^Remark"}), {}};
}

std::vector<segment> adt(context& c) {
  draws& d = c.d;
  const string_view event = pickOne(d, {"A01", "A04", "A08", "A40"});
  // Slot 0 must exist in each builder's result: `makeFile` overwrites it with the header, and a
  // real segment placed there would be lost.
  std::vector<segment> m = {{"", {}}};  // the header, written by the caller
  m.push_back({seg({"EVN", event, c.stamp}), {}});
  m.push_back(pid(c, true));
  if (event == "A40") m.push_back(mrg(c));
  if (d.percent(60)) m.push_back({seg({"PD1", "", "", "GENERAL HOSP^^1001", provider(d)}), {}});
  for (int k = 1, n = static_cast<int>(d.below(3)); k <= n; ++k) m.push_back(nk1(c, k));
  m.push_back(pv1(c));
  if (d.percent(50)) m.push_back({seg({"PV2", "", "", "CHEST PAIN"}), {}});
  m.push_back({"AL1|1|DA|PCN^Penicillin|MO|RASH", {}});
  if (d.percent(60)) m.push_back(gt1(c));
  // IN2 is only considered once IN1 is there, since it adds to the insurance that IN1 describes.
  if (d.percent(60)) {
    m.push_back(in1(c));
    if (d.percent(60)) m.push_back(in2(c));
  }
  if (d.percent(40)) m.push_back(nte(c, 1));
  // A site-defined segment that repeats the name and record number outside the standard fields.
  m.push_back({seg({"ZPI", cat({c.p.last.upper, "^", c.p.first.upper}), c.p.mrn}), {}});
  m.push_back({seg({"DG1", "1", "", "I10^Essential hypertension^I10", "", c.stamp, "A"}), {}});
  return m;
}

std::vector<segment> oru(context& c) {
  draws& d = c.d;
  const string placer = cat({"ORD", d.digits(6), "^EHR"}), filler = cat({"LAB", d.digits(6), "^LAB"});
  std::vector<segment> m = {{"", {}}};
  if (d.percent(15)) m.push_back(nte(c, 1));  // before the PID whose values it repeats
  m.push_back(pid(c, false));
  if (d.percent(50)) m.push_back(pv1(c));
  m.push_back(orc(c, placer, filler));
  m.push_back(obr(c, placer, filler));
  // The counter runs on through both loops, so numeric and text observations share one sequence
  // without gaps.
  int n = 1;
  for (std::size_t k = 1 + d.below(4); k > 0; --k, ++n)
    m.push_back({cat({"OBX|", std::to_string(n), "|NM|", d.pick(kTests), "|||F|||", c.stamp}), {}});
  for (std::size_t k = 1 + d.below(2); k > 0; --k, ++n) m.push_back(obxText(c, n));
  if (d.percent(60)) m.push_back(nte(c, 1));
  m.push_back({seg({"SPM", "1", cat({"S", d.digits(6)}), "", "BLD^Blood"}), {}});
  return m;
}

std::vector<segment> orm(context& c) {
  draws& d = c.d;
  const string placer = cat({"ORD", d.digits(6), "^EHR"});
  std::vector<segment> m = {{"", {}}};
  m.push_back(pid(c, false));
  m.push_back(pv1(c));
  if (d.percent(30)) m.push_back(in1(c));
  // The filler number is sometimes present here, while the OBR after it always leaves that field
  // empty.
  m.push_back(orc(c, placer, d.percent(30) ? cat({"LAB", d.digits(6)}) : ""));
  m.push_back(obr(c, placer, ""));
  m.push_back(nte(c, 1));
  m.push_back({seg({"DG1", "1", "", "R07.9^Chest pain^I10"}), {}});
  return m;
}

std::vector<segment> mdm(context& c) {
  draws& d = c.d;
  std::vector<segment> m = {{"", {}}};
  m.push_back({seg({"EVN", "T02", c.stamp}), {}});
  m.push_back(pid(c, false));
  m.push_back(pv1(c));
  m.push_back({segAt("TXA", {{1, "1"},
                             {2, "PN^Progress note"},
                             {3, "TX"},
                             {4, c.stamp},
                             {5, provider(d)},
                             {7, c.stamp},
                             {9, provider(d)},
                             {12, cat({"DOC", d.digits(8), "^GH"})},
                             {13, d.percent(40) ? cat({"DOC", d.digits(8)}) : ""},
                             {17, "AU"}}),
               {}});
  // Three to ten text observations, numbered from 1. Each may bring prose lines of its own, so
  // free text makes up much of this kind of message.
  for (int n = 1, k = 3 + static_cast<int>(d.below(8)); n <= k; ++n) m.push_back(obxText(c, n));
  m.push_back({seg({"ZDS", cat({"1.2.3.", d.digits(6)})}), {}});
  return m;
}

using builder = std::vector<segment> (*)(context&);

string header(context& c, const separators& s, string_view type, string_view charset) {
  // The first value is MSH-3, since `msh` writes fields 1 and 2. The list therefore puts the type
  // in field 9, the control number in 10 and the character set in 18.
  const string rest = seg({"SEND", "GENERAL HOSP", "RCV", "GENERAL HOSP", c.stamp, "", type, c.control, "P", "2.5.1",
                           "", "", "AL", "NE", "", charset});
  return msh(s, localize(rest, s));
}

// Same order as `kBuilders` in `makeFile`: one index selects both, so a new kind must be added at
// the same place in each.
constexpr string_view kTypes[] = {"ADT^A01^ADT_A01", "ORU^R01^ORU_R01", "ORM^O01^ORM_O01", "MDM^T02^MDM_T02"};

// Line ends: by file, CR, LF, CR LF or a mix within the file.
string_view lineEnd(draws& d, std::size_t style) {
  static constexpr string_view kEnds[] = {"\r", "\n", "\r\n"};
  // Styles 0 to 2 give one fixed line end and take no draw; style 3 draws anew for each line.
  return kEnds[style < 3 ? style : d.below(3)];
}

// One file of one to four messages of `kinds` (indexes into the builders).
string makeFile(draws& d, std::initializer_list<std::size_t> kinds) {
  static constexpr builder kBuilders[] = {adt, oru, orm, mdm};
  const std::size_t endStyle = d.below(4);
  // About two files in three use the standard set. The reference holds for the whole file, so all
  // its messages share their separators.
  const separators& s = d.percent(35) ? kSeparators[1 + d.below(std::size(kSeparators) - 1)] : kSeparators[0];
  const std::size_t messages = d.percent(40) ? 1 : 2 + d.below(3);
  // With a shared patient, values recorded in one message come back in the next ones; otherwise
  // each message picks its own person.
  const bool sharedPatient = d.percent(50);
  // Chosen without regard to the names, so the declared character set may not agree with the bytes
  // in the file.
  const string_view charset = pickOne(d, {"", "UNICODE UTF-8", "8859/1"});
  const person& first = somePatient(d);
  string out = d.percent(8) ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < messages; ++i) {
    const std::size_t kind = kinds.begin()[d.below(kinds.size())];
    // The braces fix the order of evaluation, so person, control number and time are always drawn
    // in this sequence.
    context c{d, sharedPatient ? first : somePatient(d), cat({"MSG", d.digits(6)}), cat({d.day(2023, 2), d.clock()})};
    std::vector<segment> segs = kBuilders[kind](c);
    segs[0] = {header(c, s, kTypes[kind], charset), {}};
    for (std::size_t k = 0; k < segs.size(); ++k) {
      // Now and then blanks or a byte order mark stand before a segment, though never before the
      // message header.
      if (k > 0 && d.percent(3)) out += pickOne(d, {"  ", "\t", "\xEF\xBB\xBF", " \xEF\xBB\xBF "});
      // The header was translated when it was built; the other segments still have the standard
      // separators.
      out += k == 0 ? segs[k].text : localize(segs[k].text, s);
      out += lineEnd(d, endStyle);
      // These lines go out untranslated, each with a line end of its own.
      for (const string& line : segs[k].following) {
        out += line;
        out += lineEnd(d, endStyle);
      }
    }
    // A blank line between messages; the segment before it has nothing to rewrite
    // in its last field.
    if (d.percent(10)) out += lineEnd(d, endStyle);
  }
  if (d.percent(10)) {
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  }
  return out;
}

// Small files for the edges of the message stream, written out by hand.
const std::vector<string>& edgeFiles() {
  // The position in this list becomes the file's name, so add new entries at the end to keep the
  // other names. The entry with control bytes needs its `s` suffix: built from a plain literal,
  // the string would stop at the first NUL. Its literals are split after \x00 because the digits
  // that follow would otherwise be read as part of the escape.
  static const std::vector<string> files = {
      "",
      "\r\n\r\n\n",
      "EVN|A01|20240101\rZPI|SMITH^JOHN|4471203\r",
      "PID|1||4471203^^^GH^MR||OKAFOR^AMARA||19870614|F\rNTE|1||Okafor seen, MRN 4471203.\r",
      "Report follows\r\nMSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\r\nPID|1||4471203^^^GH^MR||OKAFOR^AMARA\r\n",
      "MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5\rNTE|1||Seen with OKAFOR, AMARA (4471203).\r"
      "PID|1||4471203^^^GH^MR||OKAFOR^AMARA||19870614|F|||||||||||123-45-6789\r"
      "MSH|^~\\&|A|B|C|D|20240101||ORU^R01|2|P|2.5\rNTE|1||OKAFOR again; 4471203; 123-45-6789.\r",
      "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\n\rPID|1||4471203^^^GH^MR||NGUYEN^EMI\n\r\nNTE|1||nguyen\n",
      "MSH#^~\\&#A#B#C#D#20240101##ADT^A01#1#P#2.5\rEVN#A01\rPID|1||4471203^^^GH^MR||SMITH^JOHN\r"
      "PID#1##4471203^^^GH^MR##SMITH^JOHN\rNTE#1##John Smith, PID|x\r"
      "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|2|P|2.5\rPID#1##998877\rPID|1||998877^^^GH^MR||SMITH^JOHN\r",
      "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\rPI\rZZ\r\"\"\rPID\rPID|\rPID|||||\"\"\r",
      "MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\r",
      "MSH|^~\\&|A\x01|B\x7F|C|D|20240101||ADT^A01|1|P|2.5\r"
      "PID|1||44\x00"
      "71203^^^GH^MR||SMITH\x01^JOHN||1987\x00"
      "0614\r"s,  // NUL and other control bytes inside values
      // No separator after MSH.
      "MSH\t^~\\&\tSEND\tFAC\rPID|1||4471203^^^GH^MR||SMITH^JOHN||19870614\rNTE|1||smith seen\r",
      "\xEF\xBB\xBF\xEF\xBB\xBF  MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\r \xEF\xBB\xBFPID|1||4471203||SMITH^JOHN\r"
      "\xEF\xBB\xBF\tNTE|1||SMITH\xEF\xBB\xBFJOHN smith\r",
  };
  return files;
}

// One long message whose free text repeats many recorded values.
string longNote() {
  // A fixed seed of its own. The notes pick among the same 40 people that the first loop records,
  // so their names and numbers are known by the time the text mentions them.
  draws d(7);
  string out = "MSH|^~\\&|A|B|C|D|20240101||ORU^R01|1|P|2.5\r";
  for (std::size_t i = 0; i < 40; ++i) {
    const person& p = people()[i];
    out += cat({"PID|", std::to_string(i + 1), "||", p.mrn, "^^^GH^MR||", p.last.upper, "^", p.first.upper,
                "|||||||||||", p.ssn, "\r"});
  }
  for (std::size_t i = 0; i < 60; ++i)
    out += cat({"NTE|", std::to_string(i + 1), "||", freeText(d, people()[d.below(40)], 6), "\r"});
  return out;
}

struct series {
  string_view name;
  std::size_t files;
  // A view of a braced list that owns nothing. `makeFile` draws from it evenly, so naming a kind
  // twice would double its share.
  std::initializer_list<std::size_t> kinds;  // builders to draw from
};

// Positions in `kBuilders` and `kTypes`, which must keep this order.
constexpr std::size_t kAdt = 0, kOru = 1, kOrm = 2, kMdm = 3;

}  // namespace

// Built on the first call and kept; later calls return the same vector.
const std::vector<sampleFile>& sampleCorpus() {
  static const std::vector<sampleFile> files = [] {
    static const series kSeries[] = {
        {"adt", 100, {kAdt}}, {"oru", 100, {kOru}}, {"orm", 50, {kOrm}}, {"mdm", 50, {kMdm}},
        {"mixed", 120, {kAdt, kOru, kOrm, kMdm}},
    };
    std::vector<sampleFile> out;
    for (std::size_t si = 0; si < std::size(kSeries); ++si) {
      const series& s = kSeries[si];
      for (std::size_t i = 0; i < s.files; ++i) {
        // The seed depends only on the series' place and the file's number: adt/000 has 1000003
        // and oru/005 has 2000011. Adding files to a series leaves the existing ones as they were,
        // but reordering the series changes their content.
        draws d((si + 1) * 1000003 + i);
        out.push_back({cat({s.name, "/", padded(i, 3), ".hl7"}), makeFile(d, s.kinds)});
      }
    }
    for (std::size_t i = 0; i < edgeFiles().size(); ++i) {
      out.push_back({cat({"edge/", padded(i, 3), ".hl7"}), edgeFiles()[i]});
    }
    out.push_back({"edge/long-note.hl7", longNote()});
    return out;
  }();
  return files;
}

}  // namespace nimbrel::testing
