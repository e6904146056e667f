// The name finder: the text cut into words, then each word read with its
// neighbours against the tables of titles, relation words and given names.
#include "scrub/text/names.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "scrub/keyed/hash.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {
namespace {

// English titles of a person (no "Dr": a clinician, whose name is no patient's).
constexpr std::array<std::string_view, 7> kTitles{"MASTER", "MISS", "MR", "MRS", "MS", "MSTR", "MX"};

// English words for a relative or a person close to the patient, before whom a
// name stands ("sister Maria", "his wife Ana Lopez", "emergency contact EMMA") or
// after it in parentheses ("Kenneth (spouse)"). "BY" is one after the words of
// kBringers only ("escorted by John").
constexpr std::array<std::string_view, 57> kRelations{
    "AUNT", "BOYFRIEND", "BROTHER", "BROTHER-IN-LAW", "BY", "CAREGIVER", "CARER", "CHILD", "COMPANION",
    "CONTACT", "COUSIN", "DAD", "DAUGHTER", "DAUGHTER-IN-LAW", "ESCORT", "FATHER", "FATHER-IN-LAW", "FIANCE",
    "FIANCEE", "FRIEND", "GIRLFRIEND", "GODFATHER", "GODMOTHER", "GRANDCHILD", "GRANDDAUGHTER", "GRANDFATHER",
    "GRANDMA", "GRANDMOTHER", "GRANDPA", "GRANDSON", "GUARDIAN", "HUSBAND", "MOM", "MOTHER", "MOTHER-IN-LAW",
    "MUM", "NEIGHBOR", "NEIGHBOUR", "NEPHEW", "NIECE", "NOK", "PARENT", "PARTNER", "POA", "ROOMMATE", "SIBLING",
    "SISTER", "SISTER-IN-LAW", "SON", "SON-IN-LAW", "SPOUSE", "STEPDAUGHTER", "STEPFATHER", "STEPMOTHER",
    "STEPSON", "UNCLE", "WIFE"};
constexpr std::array<std::string_view, 5> kBringers{"ACCOMPANIED", "BROUGHT", "DRIVEN", "ESCORTED", "IN"};

// Listed given names that are everyday English words too ("Will", "May",
// "Hope", "Mark"): a name only after a title or a relation word, or recorded.
constexpr std::array<std::string_view, 264> kCommonWordNames{
    "ALLEY", "ALMA", "AMBER", "ANGEL", "ANY", "APRIL", "ARCH", "ART", "ASH", "AUGUST", "AUTUMN", "BAIL", "BANK",
    "BAR", "BARN", "BASE", "BASIL", "BAT", "BAY", "BEAR", "BEE", "BELL", "BERRY", "BILL", "BIRD", "BLISS", "BO",
    "BOB", "BONE", "BOOT", "BOY", "BRAND", "BROOK", "BUCK", "BUD", "BUDDY", "CAESAR", "CANDIDA", "CANDY", "CAR",
    "CARE", "CAROL", "CARRY", "CASE", "CASH", "CHANCE", "CHARITY", "CHASE", "CHER", "CHERRY", "CHICK", "CHIP",
    "CHRISTIAN", "CLAY", "CLEVELAND", "CLIFF", "COLE", "CONSTANCE", "COOKIE", "COURT", "CROSS", "CRYSTAL",
    "DALE", "DAME", "DARE", "DAWN", "DEAN", "DECK", "DELL", "DEN", "DESIRE", "DOLL", "DOT", "DREW", "DUD",
    "DUSTY", "EARL", "EARLY", "ELSE", "EVE", "EVEN", "FAITH", "FAN", "FAR", "FAX", "FERN", "FIELD", "FIELDS",
    "FLORA", "FOREST", "FRANK", "FREE", "GALE", "GAY", "GENE", "GINGER", "GLAD", "GLEN", "GRACE", "GRAM",
    "GRANNY", "GRANT", "GRAY", "GUY", "HAL", "HALL", "HARMONY", "HARP", "HAZEL", "HEATH", "HEATHER", "HERB",
    "HILL", "HOLLY", "HONEY", "HOPE", "HUNT", "HUNTER", "IRIS", "IVY", "JACK", "JADE", "JAN", "JEAN", "JEWEL",
    "JOB", "JOY", "JUNE", "KALE", "KAY", "KIN", "KING", "KIT", "LANCE", "LAND", "LANE", "LARK", "LAW", "LEE",
    "LIB", "LILY", "LINK", "LION", "LOCK", "LONG", "LOTUS", "MAJOR", "MAN", "MARCH", "MARK", "MARSH", "MASON",
    "MAX", "MAY", "MAYOR", "MERCY", "MERRY", "MILE", "MILES", "MILL", "MIN", "MINOR", "MINT", "MISTY", "MORE",
    "NICK", "NORM", "NORMAN", "NORTH", "OLIVE", "PAGE", "PAIL", "PALM", "PARIS", "PARK", "PARKER", "PAT",
    "PATIENCE", "PEARL", "PEN", "PENNY", "PET", "PIER", "PIERCE", "PORT", "PORTER", "PRICE", "PRINCE",
    "PRUDENCE", "QUILL", "RABBI", "RAM", "RAND", "RANDY", "RAY", "READ", "RED", "REED", "REX", "RICE", "RICH",
    "RING", "RIP", "ROBIN", "ROCK", "ROCKY", "ROD", "ROSE", "ROW", "ROYAL", "RUBY", "RUSTY", "SAGE", "SAL",
    "SALMON", "SANDY", "SAW", "SAY", "SEE", "SHADOW", "SHELL", "SKIP", "SKY", "SOLOMON", "SON", "SPIKE", "STAR",
    "STERLING", "STORM", "STORMY", "SUE", "SUNNY", "TAB", "TAD", "TALLY", "TAM", "TEMP", "TEMPLE", "THORN",
    "TOWN", "TRACE", "TRENT", "TRIP", "VAL", "VAN", "VANCE", "VIOLET", "WADE", "WAIT", "WAKE", "WARD", "WASH",
    "WAY", "WEB", "WES", "WEST", "WILL", "WIN", "WOLF", "WOOD", "WOODY", "WORTH", "WORTHY", "YOUNG"};

// Capitalised words that stand beside names but are none: a neighbour that is
// one of them ends a name.
constexpr std::array<std::string_view, 46> kNotNames{
    "A",   "AM",  "AN",    "AND",     "ARE",  "AS",   "AT",   "BUT",  "CALLED", "DOB",  "DR",  "FOR",
    "FROM", "HAD", "HAS",  "HE",      "HER",  "HIM",  "HIS",  "I",    "IN",     "IS",   "IT",  "MD",
    "MRN", "NO",  "NOT",   "OF",      "ON",   "OR",   "PATIENT", "PER", "PM",   "PT",   "RN",  "SHE",
    "SSN", "THE", "THEIR", "THEY",    "TO",   "VIA",  "WAS",  "WE",   "WITH",   "YOU"};

// Capitalised words of places and bodies ("Stanford University", "Marina Bay",
// "Robert St"): no family name after a given name alone.
constexpr std::array<std::string_view, 50> kPlaceWords{
    "AVE", "AVENUE", "BAY", "BLVD", "BUILDING", "CAMPUS", "CARE", "CENTER", "CENTRE", "CHURCH", "CITY",
    "CLINIC", "COLLEGE", "COMPANY", "CORP", "COUNTY", "COURT", "DRIVE", "FARM", "FARMS", "FOUNDATION", "GROUP",
    "HALL", "HEALTH", "HOSPITAL", "INC", "INSTITUTE", "LAB", "LABORATORIES", "LABORATORY", "LABS", "LANE",
    "LLC", "MAIN", "MEDICAL", "PARK", "PARKWAY", "PHARMACY", "PLACE", "RD", "ROAD", "SCHOOL", "SERVICES", "ST",
    "STREET", "SUITE", "SYSTEM", "SYSTEMS", "TOWER", "UNIVERSITY"};

// Relation words that also lead to a department or a service ("contact
// Genetics"): a capitalised word alone after them is no name.
constexpr std::array<std::string_view, 1> kWeakRelations{"CONTACT"};

// Listed given names that in capitals are clinical abbreviations ("father CAD",
// "ANA positive", "to ED"): a given name only when written as one ("Ana", "Ed").
constexpr std::array<std::string_view, 7> kAbbreviations{"ALF", "ANA", "CAD", "ED", "MAR", "PET", "RAD"};

// Words before a user name, which may be a recorded name with an initial
// glued to it ("user chenm", "login: pwatanabe").
constexpr std::array<std::string_view, 4> kAccountWords{"LOGIN", "USER", "USERID", "USERNAME"};

// Titles of clinicians, whose names are left alone ("Dr. Frederick Rahal").
constexpr std::array<std::string_view, 3> kClinicianTitles{"DOCTOR", "DR", "PROF"};

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sorted(kTitles) && sorted(kRelations) && sorted(kBringers) && sorted(kCommonWordNames) &&
                  sorted(kNotNames) && sorted(kPlaceWords) && sorted(kClinicianTitles) &&
                  sorted(kAccountWords) && sorted(kAbbreviations),
              "the tables are searched by halves: keep them sorted");

// What the tables say of an upper-cased word: a bit per table.
enum wordFlag : std::uint16_t {
  flagTitle = 1,
  flagRelation = 2,
  flagBringer = 4,
  flagCommon = 8,  // kCommonWordNames
  flagNotName = 16,
  flagGiven = 32,  // givenNames()
  flagPlace = 64,
  flagClinician = 128,
  flagAccount = 256,
  flagAbbreviation = 512,
  flagWeak = 1024,
};

// Every table's words in one open-addressing table, built once: a word's flags
// cost one probe.
class wordTable {
 public:
  wordTable() {
    const std::size_t n = givenNames().size() + kTitles.size() + kRelations.size() + kBringers.size() +
                    kCommonWordNames.size() + kNotNames.size() + kPlaceWords.size() + kClinicianTitles.size() +
                    kAccountWords.size() + kAbbreviations.size() + kWeakRelations.size();
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    slots_.assign(size, {});
    for (std::string_view w : givenNames()) put(w, flagGiven);
    for (std::string_view w : kTitles) put(w, flagTitle);
    for (std::string_view w : kRelations) put(w, flagRelation);
    for (std::string_view w : kBringers) put(w, flagBringer);
    for (std::string_view w : kCommonWordNames) put(w, flagCommon);
    for (std::string_view w : kNotNames) put(w, flagNotName);
    for (std::string_view w : kPlaceWords) put(w, flagPlace);
    for (std::string_view w : kClinicianTitles) put(w, flagClinician);
    for (std::string_view w : kAccountWords) put(w, flagAccount);
    for (std::string_view w : kAbbreviations) put(w, flagAbbreviation);
    for (std::string_view w : kWeakRelations) put(w, flagWeak);
    for (std::string_view w : kRelations) relationStarts_[w.size() & 31] |= 1U << (w[0] - 'A');
    for (std::string_view w : kBringers) relationStarts_[w.size() & 31] |= 1U << (w[0] - 'A');
    for (std::string_view w : kAccountWords) relationStarts_[w.size() & 31] |= 1U << (w[0] - 'A');
  }
  // The flags of `upper` (upper-case ASCII); 0 for a word no table holds.
  std::uint16_t flagsOf(std::string_view upper) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashBytes(upper) & mask;; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.word.empty()) return 0;
      if (s.word == upper) return s.flags;
    }
  }
  // Whether some relation word (or a word of kBringers or kAccountWords) has
  // `length` letters and begins with `first` (A to Z): the one test most
  // lower-case words get.
  bool mayBeRelation(std::size_t length, char first) const {
    return length < 32 && first >= 'A' && first <= 'Z' && (relationStarts_[length] >> (first - 'A') & 1U) != 0;
  }

 private:
  struct slot {
    std::string_view word;
    std::uint16_t flags = 0;
  };
  void put(std::string_view w, std::uint16_t f) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashBytes(w) & mask;; i = (i + 1) & mask) {
      slot& s = slots_[i];
      if (s.word.empty()) s.word = w;
      if (s.word == w) {
        s.flags |= f;
        return;
      }
    }
  }
  std::vector<slot> slots_;
  std::array<std::uint32_t, 32> relationStarts_{};
};

const wordTable& words() {
  static const wordTable t;
  return t;
}

// The shapes of a word.
constexpr std::uint8_t kCapital = 1;  // an upper-case ASCII letter, then a lower-case one somewhere
constexpr std::uint8_t kAllCaps = 2;  // ASCII capitals only (an apostrophe or hyphen within)
constexpr std::uint8_t kGlued = 4;    // digits or underscores among its bytes
constexpr std::uint8_t kLetters = 8;  // ASCII letters among its bytes
constexpr std::uint8_t kCamel = 16;   // a lower-case letter before a capital within: "WatanabePaul"
constexpr std::uint16_t kKnown = 0x8000;  // in a word's flags: they have been looked up

// What lies between a word and the next.
enum gapKind : std::uint8_t {
  gapNone,   // anything else: the end of a line, other punctuation, the end of the text
  gapSpace,  // spaces or tabs only
  gapDot,    // a full stop, then spaces or tabs
  gapComma,  // a comma, then spaces or tabs
  gapColon,  // a colon or a dash, with spaces or tabs around
  gapParen,  // an opening parenthesis, with spaces or tabs before it
  gapComponent,  // the message's component separator alone: "SHAH^WILLIAM" in a Z segment
};

bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool upperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// What a byte is to the cutting of words, by table: every byte of a text is asked.
constexpr std::uint8_t kWordByte = 1;    // a letter, digit, underscore or byte beyond ASCII
constexpr std::uint8_t kLetterByte = 2;  // an ASCII letter
constexpr std::uint8_t kUpperByte = 4;
constexpr std::uint8_t kLowerByte = 8;
constexpr std::uint8_t kGlueByte = 16;  // a digit or underscore
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> a{};
  for (int c = 0; c < 256; ++c) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', glue = (c >= '0' && c <= '9') || c == '_';
    a[c] = static_cast<std::uint8_t>((upper || lower || glue || c >= 0x80 ? kWordByte : 0) |
                                     (upper || lower ? kLetterByte : 0) | (upper ? kUpperByte : 0) |
                                     (lower ? kLowerByte : 0) | (glue ? kGlueByte : 0));
  }
  return a;
}();

// What the bytes of `g` between two words are.
gapKind gapOf(std::string_view g, char component) {
  if (g.size() == 1 && g[0] == ' ') return gapSpace;  // most gaps
  if (g.size() == 1 && g[0] == component) return gapComponent;
  std::size_t i = 0;
  gapKind k = gapSpace;
  if (!g.empty() && (g[0] == '.' || g[0] == ',')) {
    k = g[0] == '.' ? gapDot : gapComma;
    i = 1;
  }
  std::size_t spaces = 0;
  for (; i < g.size(); ++i) {
    const char c = g[i];
    if (c == ' ' || c == '\t') {
      ++spaces;
    } else if ((c == ':' || c == '-') && k == gapSpace) {
      k = gapColon;
    } else if (c == '(' && k == gapSpace && i + 1 == g.size()) {
      return spaces <= 3 ? gapParen : gapNone;
    } else {
      return gapNone;
    }
  }
  if (k == gapSpace && spaces == 0) return gapNone;
  return spaces <= 3 ? k : gapNone;
}

// `w` upper-cased into `buf`, or empty when it is longer or not ASCII letters.
std::string_view upperOf(std::string_view w, std::array<char, 24>& buf) {
  if (w.size() > buf.size()) return {};
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<unsigned char>(w[i]);
    if (!asciiLetter(c) && c != '-' && c != '\'') return {};
    buf[i] = static_cast<char>(upperLetter(c) || !asciiLetter(c) ? c : c - 32);
  }
  return {buf.data(), w.size()};
}

// Whether ASCII words `a` and `b` are one word in any letter case.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20) || !asciiLetter(static_cast<unsigned char>(a[i]))) return false;
  return true;
}

}  // namespace

bool isNameTitle(std::string_view upper) { return (words().flagsOf(upper) & flagTitle) != 0; }
bool isRelationWord(std::string_view upper) { return (words().flagsOf(upper) & flagRelation) != 0; }
bool isCommonWordName(std::string_view upper) { return (words().flagsOf(upper) & flagCommon) != 0; }

void nameFinder::cut(std::string_view t, char component) {
  words_.clear();
  std::size_t i = 0;
  const std::size_t n = t.size();
  const auto at = [&](std::size_t k) { return kByteClass[static_cast<unsigned char>(t[k])]; };
  while (i < n) {
    while (i < n && (at(i) & kWordByte) == 0) ++i;
    if (i == n) break;
    const std::size_t b = i;
    std::uint8_t seen = 0;  // the classes of its bytes
    bool camel = false;
    for (; i < n; ++i) {
      const std::uint8_t k = at(i);
      if (k & kWordByte) {
        camel = camel || ((k & kUpperByte) && (seen & kLowerByte) && (at(i - 1) & kLowerByte));
        seen |= k;
        continue;
      }
      // An apostrophe or hyphen between a letter and a capital joins: "O'Brien", "Garcia-Lopez".
      if ((t[i] == '\'' || t[i] == '-') && i > b && i + 1 < n && (at(i + 1) & kUpperByte) && (at(i - 1) & kLetterByte))
        continue;
      break;
    }
    std::uint8_t shape = (seen & kGlueByte) ? kGlued : 0;
    if (!shape && (at(b) & kUpperByte)) shape |= (seen & kLowerByte) ? kCapital : kAllCaps;
    if (seen & kLetterByte) shape |= kLetters;
    if (camel) shape |= kCamel;
    if (!words_.empty()) words_.back().gap = gapOf(t.substr(words_.back().end, b - words_.back().end), component);
    words_.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), shape, gapNone, 0});
  }
}


std::uint16_t nameFinder::flags(std::string_view t, std::size_t w) {
  word& x = words_[w];
  if (x.flags & kKnown) return x.flags;
  x.flags = kKnown;
  const std::string_view text = t.substr(x.start, x.end - x.start);
  // Lower-case words matter only as relation words: most are turned away by
  // their length and first letter before any look-up.
  if ((x.shape & (kCapital | kAllCaps)) == 0 && !words().mayBeRelation(text.size(), static_cast<char>(text[0] & ~0x20)))
    return x.flags;
  std::array<char, 24> buf{};
  const std::string_view u = upperOf(text, buf);
  if (!u.empty()) x.flags |= words().flagsOf(u);
  return x.flags;
}


// One text's reading: the words of `f` and what is found in them. Each way of
// finding names is a member that says whether it settled word `w`.
struct nameFinder::reading {
  const std::vector<word>& words;
  nameFinder& finder;
  std::string_view t;
  recordedTest recorded;
  const void* context;
  bool earlier;
  std::vector<nameHit>& hits;
  std::size_t free = 0;  // words before it are taken

  std::size_t size() const { return words.size(); }
  std::size_t length(std::size_t w) const { return words[w].end - words[w].start; }
  std::uint8_t shape(std::size_t w) const { return words[w].shape; }
  gapKind gap(std::size_t w) const { return static_cast<gapKind>(words[w].gap); }
  bool has(std::size_t w, std::uint16_t f) const { return w < size() && (finder.flags(t, w) & f) != 0; }
  recordedIn where(std::size_t w) const { return recorded(context, t.substr(words[w].start, length(w))); }
  bool isRecorded(std::size_t w) const { return where(w) != recordedIn::nowhere; }
  bool given(std::size_t w) const {
    return has(w, flagGiven) && !((shape(w) & kAllCaps) && has(w, flagAbbreviation));
  }
  // A word that may be a name: capitalised or in capitals, and no table's word
  // but a given name.
  bool nameShaped(std::size_t w) const {
    return w < size() && (shape(w) & (kCapital | kAllCaps)) != 0 && !has(w, flagNotName | flagTitle | flagRelation);
  }
  // `w` followed by a name of the same shape: the family name after a given one.
  bool familyAfter(std::size_t w) const {
    return gap(w) == gapSpace && nameShaped(w + 1) && shape(w + 1) == shape(w);
  }
  // Beside a given name alone, the weakest sign: a family name is no word of a
  // place or body, and has three letters or more unless it is recorded.
  bool familyShaped(std::size_t w) const {
    return nameShaped(w) && !has(w, flagPlace) && (length(w) >= 3 || isRecorded(w));
  }

  void hit(std::size_t w, nameRole role, pattern p) {
    hits.push_back({words[w].start, words[w].end, role, p});
    free = w + 1;
  }
  // A given name at `w` and, when one follows, its family name: after a title
  // or a relation word in either shape ("escort Richard CARTER-CARTER").
  void person(std::size_t w, pattern p) {
    hit(w, nameRole::given, p);
    if (gap(w) == gapSpace && nameShaped(w + 1)) hit(w + 1, nameRole::family, p);
  }

  // Adds a hit for word `w` after a word such as "user" when it, or it without
  // its first or last letter, is recorded ("chenm" for CHEN); false when none is.
  bool userName(std::size_t w) {
    const std::size_t b = words[w].start, e = words[w].end;
    if (e - b < 4) return false;
    for (const auto& [from, to] : {std::pair{b, e}, std::pair{b, e - 1}, std::pair{b + 1, e}}) {
      if (recorded(context, t.substr(from, to - from)) == recordedIn::nowhere) continue;
      hits.push_back({from, to, nameRole::recorded, pattern::nameBeside});
      return true;
    }
    return false;
  }
  // Adds the recorded pieces of glued word `w` (its runs of letters and of
  // digits, a capital after a lower-case letter beginning a run); false when none is.
  bool pieces(std::size_t w) {
    const std::size_t b = words[w].start, e = words[w].end, before = hits.size();
    std::size_t shortHits = 0;
    const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    const auto capitalAfterLower = [&](std::size_t i) {
      return (kByteClass[static_cast<unsigned char>(t[i])] & kUpperByte) &&
             (kByteClass[static_cast<unsigned char>(t[i - 1])] & kLowerByte);
    };
    for (std::size_t i = b; i < e;) {
      if (t[i] == '_') {
        ++i;
        continue;
      }
      const std::size_t from = i;
      const bool digits = digit(i);
      for (++i; i < e && t[i] != '_' && digit(i) == digits && !capitalAfterLower(i);) ++i;
      // A piece is a value of its own only beside others: the whole word is the
      // matcher's. A short one only when recorded guarded, and another piece is
      // recorded too ("HO_KWAME_0098397.pdf").
      if (from == b && i == e) break;
      const std::string_view piece = t.substr(from, i - from);
      const recordedIn got = recorded(context, piece);
      const bool isShort = piece.size() < 3;
      if (isShort ? got == recordedIn::guarded : got != recordedIn::nowhere) {
        hits.push_back({from, i, nameRole::recorded, pattern::nameBeside});
        shortHits += isShort;
      }
    }
    if (hits.size() - before == shortHits) hits.resize(before);  // short pieces alone are no sign
    return hits.size() > before;
  }

  // The recorded pieces of a word that glues digits, underscores or a capital
  // after a lower-case letter.
  bool glued(std::size_t w) {
    if ((shape(w) & (kGlued | kCamel)) == 0) return false;
    if (pieces(w)) {
      free = w + 1;
      return true;
    }
    return (shape(w) & kGlued) != 0;
  }
  // A name an earlier message recorded: this message's matcher does not know it.
  bool earlierName(std::size_t w) {
    if (!earlier || (shape(w) & (kCapital | kAllCaps)) == 0 || where(w) != recordedIn::earlier) return false;
    hit(w, nameRole::recorded, pattern::nameBeside);
    return true;
  }
  // A user name after "user": a recorded name with an initial before or after it.
  bool user(std::size_t w) {
    const std::size_t next = w + 1;
    if (next >= size() || (gap(w) != gapSpace && gap(w) != gapColon) || (shape(next) & kGlued) ||
        !has(w, flagAccount) || !userName(next))
      return false;
    free = next + 1;
    return true;
  }
  // "Kenneth (spouse)", "Anna Ford (child)": the relation word after the name.
  bool relationAfter(std::size_t w) {
    const std::size_t next = w + 1;
    if (gap(w) != gapParen || next >= size() || words[next].end >= t.size() || t[words[next].end] != ')' ||
        !has(next, flagRelation) || !nameShaped(w))
      return false;
    if (w > 0 && w - 1 >= free && gap(w - 1) == gapSpace && nameShaped(w - 1)) {
      hit(w - 1, nameRole::given, pattern::nameRelation);
      hit(w, nameRole::family, pattern::nameRelation);
    } else {
      hit(w, nameRole::given, pattern::nameRelation);
    }
    return true;
  }
  // "Mr. Ly", "Mr Ly", "MR. LY"; without the full stop, capitals ("MR" and "MS"
  // also read as diagnoses: "MS/MS Acylcarnitine") only before a given or
  // recorded name.
  bool titled(std::size_t w) {
    const std::size_t next = w + 1;
    if ((shape(w) & (kCapital | kAllCaps)) == 0 || !has(w, flagTitle) || !nameShaped(next) ||
        (gap(w) != gapDot && gap(w) != gapSpace))
      return false;
    const bool sure = gap(w) == gapDot || ((shape(w) & kCapital) && (shape(next) & kCapital)) ||
                      isRecorded(next) || (given(next) && !has(next, flagCommon));
    if (!sure) return true;
    if (given(next) && familyAfter(next)) {
      person(next, pattern::nameTitle);
    } else {
      hit(next, nameRole::family, pattern::nameTitle);
    }
    return true;
  }
  // "sister Maria", "wife: Ana Lopez", "escort Priya ALLEN", "mother Emi",
  // "escorted by John"; not "seen by", "mother Hx", "mother Type II", "mother
  // Alzheimer's", "contact Genetics", nor capitals alone ("father CAD").
  bool related(std::size_t w) {
    const std::size_t next = w + 1;
    const gapKind g = gap(w);
    if (!has(w, flagRelation) || !nameShaped(next) ||
        (g != gapSpace && g != gapColon && g != gapComma && g != gapParen))
      return false;
    if (length(w) == 2 && (w == 0 || gap(w - 1) != gapSpace || !has(w - 1, flagBringer))) return true;  // "by"
    const bool capital = (shape(next) & kCapital) != 0;
    const bool followed = gap(next) == gapSpace && nameShaped(next + 1);
    const bool two = followed && (shape(next + 1) == shape(next) || length(next + 1) >= 3);
    const std::size_t end = words[next].end;
    const bool alone = capital && !followed && !has(w, flagWeak) && length(next) >= 3 &&
                       !(end < t.size() && t[end] == '\'') && !has(next, flagPlace | flagCommon);
    // Two words in capitals only after a space ("escort RAJ SHAH"): a list after
    // a colon is a family history ("father: CAD HTN").
    const bool capitals = two && g == gapSpace && length(next) >= 3 && length(next + 1) >= 3;
    if (given(next) || isRecorded(next) || (capital && two) || capitals || alone) person(next, pattern::nameRelation);
    return true;
  }
  // A listed given name beside a family name ("Maria Gonzales", "Gonzales,
  // Maria"), or a recorded given name beside an unrecorded family name.
  void givenAlone(std::size_t w) {
    const std::size_t next = w + 1;
    if (!given(w)) return;
    // A clinician's name is left alone, as a title leaves it.
    if (w > 0 && (gap(w - 1) == gapDot || gap(w - 1) == gapSpace) && has(w - 1, flagClinician)) return;
    // A short family name recorded beside its given name, in any case ("linda ho").
    const bool guardedAfter =
        gap(w) == gapSpace && next < size() && (shape(next) & kLetters) && where(next) == recordedIn::guarded;
    const bool after = guardedAfter || (gap(w) == gapSpace && familyShaped(next) && shape(next) == shape(w));
    const bool before = w > 0 && w - 1 >= free && gap(w - 1) == gapComma && (shape(w - 1) & kCapital) &&
                        familyShaped(w - 1) && !isRecorded(w - 1);
    const bool recordedHere = isRecorded(w);
    // "HO, LINDA": a short family name recorded, before its given name.
    if (w > 0 && w - 1 >= free && gap(w - 1) == gapComma && where(w - 1) == recordedIn::guarded)
      hit(w - 1, nameRole::family, pattern::nameBeside);
    if ((shape(w) & kCapital) && length(w) >= 3 && !has(w, flagCommon | flagPlace) && (after || before)) {
      if (before) hit(w - 1, nameRole::family, pattern::givenName);
      if (!recordedHere) hit(w, nameRole::given, pattern::givenName);
    } else if (!recordedHere) {
      return;
    }
    // Its neighbour is a family name, beside a recorded given name too; the
    // memory replaces the given name itself.
    if (after && where(next) != recordedIn::matched)
      hit(next, nameRole::family, recordedHere ? pattern::nameBeside : pattern::givenName);
  }

  // "SHAH^WILLIAM", "HO^LINDA" in a field of a Z segment: a family name and a
  // listed given name as a name field holds them, of one shape, the given name
  // of three letters or more (not "GEO^Georgia", "MONTGOMERY^AL").
  bool composite(std::size_t w) {
    const std::size_t next = w + 1;
    if (gap(w) != gapComponent || !nameShaped(w) || !nameShaped(next) || shape(w) != shape(next) ||
        length(w) < 2 || length(next) < 3 || !given(next) || has(next, flagCommon) || has(w, flagPlace))
      return false;
    // A code has no vowel ("SCT^VIC").
    const std::string_view family = t.substr(words[w].start, length(w));
    if (family.find_first_of("AEIOUYaeiouy") == std::string_view::npos) return false;
    hit(w, nameRole::family, pattern::givenName);
    hit(next, nameRole::given, pattern::givenName);
    return true;
  }

  void run() {
    for (std::size_t w = 0; w < size(); w = std::max(w + 1, free)) {
      if (glued(w) || (shape(w) & kLetters) == 0) continue;
      if (earlierName(w) || user(w) || relationAfter(w) || composite(w)) continue;
      // The other ways take a capitalised word after this one, or before it
      // across a comma: most words need no look-up at all.
      const std::size_t next = w + 1;
      const bool capitalNext = gap(w) != gapNone && next < size() && (shape(next) & (kCapital | kAllCaps));
      const bool capitalBefore = w > 0 && gap(w - 1) == gapComma && (shape(w - 1) & (kCapital | kAllCaps));
      if ((!capitalNext && !capitalBefore) || finder.flags(t, w) == kKnown) continue;
      if (titled(w) || related(w)) continue;
      givenAlone(w);
    }
  }
};

void nameFinder::find(std::string_view t, char component, recordedTest recorded, const void* context, bool earlier,
                      std::vector<nameHit>& hits) {
  hits.clear();
  cut(t, component);
  reading{words_, *this, t, recorded, context, earlier, hits}.run();
  if (!hits.empty()) addRecurrences(t, hits);
}

void nameFinder::addRecurrences(std::string_view t, std::vector<nameHit>& hits) const {
  // Three letters or more: a short name found once ("Mr. Ed") is no sign that
  // every "ED" of the text is one.
  constexpr std::size_t kLeast = 3;
  const std::size_t found = hits.size();
  std::size_t next = 0;  // the first found hit that ends after the word
  for (const word& w : words_) {
    while (next < found && hits[next].end <= w.start) ++next;
    if (next < found && hits[next].start < w.end) continue;  // found already
    const std::string_view text = t.substr(w.start, w.end - w.start);
    if (text.size() < kLeast || (w.shape & kLetters) == 0) continue;
    for (std::size_t h = 0; h < found; ++h) {
      const nameHit& f = hits[h];
      if (f.role == nameRole::recorded || f.end - f.start != text.size()) continue;
      if (!sameLetters(t.substr(f.start, f.end - f.start), text)) continue;
      hits.push_back({w.start, w.end, f.role, f.category});
      break;
    }
  }
  if (hits.size() > found)
    std::sort(hits.begin(), hits.end(), [](const nameHit& a, const nameHit& b) { return a.start < b.start; });
}

}  // namespace nimbrel
