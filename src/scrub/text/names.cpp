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
constexpr std::array<std::string_view, 263> kCommonWordNames{
    "ALLEY", "ALMA", "AMBER", "ANGEL", "ANY", "APRIL", "ARCH", "ART", "ASH", "AUGUST", "AUTUMN", "BAIL", "BANK",
    "BAR", "BARN", "BASE", "BASIL", "BAT", "BAY", "BEAR", "BEE", "BELL", "BERRY", "BILL", "BIRD", "BLISS", "BO",
    "BOB", "BONE", "BOOT", "BOY", "BRAND", "BROOK", "BUCK", "BUD", "BUDDY", "CAESAR", "CANDY", "CAR", "CARE",
    "CAROL", "CARRY", "CASE", "CASH", "CHANCE", "CHARITY", "CHASE", "CHER", "CHERRY", "CHICK", "CHIP",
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
    return length < 32 && (relationStarts_[length] >> (first - 'A') & 1U) != 0;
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
gapKind gapOf(std::string_view g) {
  if (g.size() == 1 && g[0] == ' ') return gapSpace;  // most gaps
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

}  // namespace

bool isNameTitle(std::string_view upper) { return (words().flagsOf(upper) & flagTitle) != 0; }
bool isRelationWord(std::string_view upper) { return (words().flagsOf(upper) & flagRelation) != 0; }
bool isCommonWordName(std::string_view upper) { return (words().flagsOf(upper) & flagCommon) != 0; }

void nameFinder::cut(std::string_view t) {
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
    if (!words_.empty()) words_.back().gap = gapOf(t.substr(words_.back().end, b - words_.back().end));
    words_.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), shape, gapNone, 0});
  }
}

bool nameFinder::pieces(std::string_view t, std::size_t w, recordedTest recorded, const void* context,
                        std::vector<nameHit>& hits) const {
  const std::size_t b = words_[w].start, e = words_[w].end, before = hits.size();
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
    // A piece is a value of its own only beside others: the whole word is the matcher's.
    if (i - from >= 3 && (from > b || i < e) && recorded(context, t.substr(from, i - from)) != recordedIn::nowhere)
      hits.push_back({from, i, nameRole::recorded, pattern::nameBeside});
  }
  return hits.size() > before;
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

bool nameFinder::userName(std::string_view t, std::size_t w, recordedTest recorded, const void* context,
                          std::vector<nameHit>& hits) const {
  const std::size_t b = words_[w].start, e = words_[w].end;
  if (e - b < 4) return false;
  for (const auto& [from, to] : {std::pair{b, e}, std::pair{b, e - 1}, std::pair{b + 1, e}}) {
    if (recorded(context, t.substr(from, to - from)) == recordedIn::nowhere) continue;
    hits.push_back({from, to, nameRole::recorded, pattern::nameBeside});
    return true;
  }
  return false;
}

void nameFinder::find(std::string_view t, recordedTest recorded, const void* context, bool earlier,
                      std::vector<nameHit>& hits) {
  hits.clear();
  cut(t);
  const std::size_t n = words_.size();
  const auto has = [&](std::size_t w, std::uint16_t f) { return w < n && (flags(t, w) & f) != 0; };
  const auto recordedWhere = [&](std::size_t w) {
    return recorded(context, t.substr(words_[w].start, words_[w].end - words_[w].start));
  };
  const auto isRecorded = [&](std::size_t w) { return recordedWhere(w) != recordedIn::nowhere; };
  const auto given = [&](std::size_t w) {
    return has(w, flagGiven) && !((words_[w].shape & kAllCaps) && has(w, flagAbbreviation));
  };
  // A word that may be a name: capitalised or in capitals, and no table's word
  // but a given name.
  const auto nameShaped = [&](std::size_t w) {
    return w < n && (words_[w].shape & (kCapital | kAllCaps)) != 0 &&
           !has(w, flagNotName | flagTitle | flagRelation);
  };
  // `w` followed by a name of the same shape: the family name after a given one.
  const auto familyAfter = [&](std::size_t w) {
    return words_[w].gap == gapSpace && nameShaped(w + 1) && words_[w + 1].shape == words_[w].shape;
  };
  // Beside a given name alone, the weakest sign: a family name is no word of a
  // place or body, and has three letters or more unless it is recorded.
  const auto familyShaped = [&](std::size_t w) {
    return nameShaped(w) && !has(w, flagPlace) &&
           (words_[w].end - words_[w].start >= 3 || recordedWhere(w) != recordedIn::nowhere);
  };
  std::size_t free = 0;  // words before it are taken
  const auto hit = [&](std::size_t w, nameRole role, pattern p) {
    hits.push_back({words_[w].start, words_[w].end, role, p});
    free = w + 1;
  };
  // A given name at `w` and, when one follows, its family name: after a title
  // or a relation word in either shape ("escort Richard CARTER-CARTER").
  const auto person = [&](std::size_t w, pattern p) {
    hit(w, nameRole::given, p);
    if (words_[w].gap == gapSpace && nameShaped(w + 1)) hit(w + 1, nameRole::family, p);
  };

  for (std::size_t w = 0; w < n; w = std::max(w + 1, free)) {
    const std::uint8_t shape = words_[w].shape;
    if (shape & kGlued) {
      if (pieces(t, w, recorded, context, hits)) free = w + 1;
      continue;
    }
    if ((shape & kCamel) && pieces(t, w, recorded, context, hits)) {
      free = w + 1;
      continue;
    }
    if ((shape & kLetters) == 0) continue;
    // A name an earlier message recorded: this message's matcher does not know it.
    if (earlier && (shape & (kCapital | kAllCaps)) && recordedWhere(w) == recordedIn::earlier) {
      hit(w, nameRole::recorded, pattern::nameBeside);
      continue;
    }
    const auto gap = static_cast<gapKind>(words_[w].gap);
    const std::size_t next = w + 1;
    // A user name: a recorded name with an initial before or after it.
    if (next < n && (gap == gapSpace || gap == gapColon) && (words_[next].shape & kGlued) == 0 &&
        has(w, flagAccount) && userName(t, next, recorded, context, hits)) {
      free = next + 1;
      continue;
    }
    // "Kenneth (spouse)", "Anna Ford (child)": the relation word after the name.
    if (gap == gapParen && next < n && words_[next].end < t.size() && t[words_[next].end] == ')' &&
        has(next, flagRelation) && nameShaped(w)) {
      if (w > 0 && w - 1 >= free && words_[w - 1].gap == gapSpace && nameShaped(w - 1)) {
        hit(w - 1, nameRole::given, pattern::nameRelation);
        hit(w, nameRole::family, pattern::nameRelation);
      } else {
        hit(w, nameRole::given, pattern::nameRelation);
      }
      continue;
    }
    // Every way takes a capitalised word after this one, or before it across a
    // comma: most words need no look-up at all.
    const bool capitalNext = gap != gapNone && next < n && (words_[next].shape & (kCapital | kAllCaps));
    const bool capitalBefore = w > 0 && words_[w - 1].gap == gapComma && (words_[w - 1].shape & kCapital);
    if ((!capitalNext && !capitalBefore) || flags(t, w) == kKnown) continue;
    if ((shape & (kCapital | kAllCaps)) && has(w, flagTitle) && nameShaped(next) &&
        (gap == gapDot || gap == gapSpace)) {
      // "Mr. Ly", "Mr Ly", "MR. LY"; without the full stop, capitals ("MR" and "MS"
      // also read as diagnoses: "MS/MS Acylcarnitine") only before a given or
      // recorded name.
      const bool sure = gap == gapDot || ((shape & kCapital) && (words_[next].shape & kCapital)) ||
                        isRecorded(next) || (given(next) && !has(next, flagCommon));
      if (!sure) continue;
      if (given(next) && familyAfter(next)) {
        person(next, pattern::nameTitle);
      } else {
        hit(next, nameRole::family, pattern::nameTitle);
      }
      continue;
    }
    if (has(w, flagRelation) && nameShaped(next) &&
        (gap == gapSpace || gap == gapColon || gap == gapComma || gap == gapParen)) {
      // "escorted by John", not "seen by".
      if (words_[w].end - words_[w].start == 2 && (w == 0 || words_[w - 1].gap != gapSpace || !has(w - 1, flagBringer)))
        continue;
      // "sister Maria", "wife: Ana Lopez", "escort Priya ALLEN", "mother Emi"; not
      // "mother Hx", "mother Type II", nor capitals alone ("father CAD").
      const bool two = words_[next].gap == gapSpace && nameShaped(next + 1) &&
                       (words_[next + 1].shape == words_[next].shape || words_[next + 1].end - words_[next + 1].start >= 3);
      // A capitalised word alone of three letters or more, unless a possessive
      // ("mother Alzheimer's") or a word of a place.
      const std::size_t end = words_[next].end;
      const bool alone = !has(w, flagWeak) && (words_[next].shape & kCapital) && end - words_[next].start >= 3 &&
                         !(end < t.size() && t[end] == '\'') && !has(next, flagPlace | flagCommon) &&
                         !(words_[next].gap == gapSpace && nameShaped(next + 1));
      if (given(next) || isRecorded(next) || ((words_[next].shape & kCapital) && two) || alone)
        person(next, pattern::nameRelation);
      continue;
    }
    if (!given(w)) continue;
    // A clinician's name is left alone, as a title leaves it.
    if (w > 0 && (words_[w - 1].gap == gapDot || words_[w - 1].gap == gapSpace) && has(w - 1, flagClinician))
      continue;
    // A short family name recorded beside its given name, in any case ("linda ho").
    const bool guardedAfter = words_[w].gap == gapSpace && next < n && (words_[next].shape & kLetters) &&
                              recordedWhere(next) == recordedIn::guarded;
    const bool after =
        guardedAfter || (words_[w].gap == gapSpace && familyShaped(next) && words_[next].shape == shape);
    // "Gonzales, Maria" has its family name first.
    const bool before = w > 0 && w - 1 >= free && words_[w - 1].gap == gapComma &&
                        (words_[w - 1].shape & kCapital) && familyShaped(w - 1) && !isRecorded(w - 1);
    if ((shape & kCapital) && words_[w].end - words_[w].start >= 3 && !has(w, flagCommon | flagPlace) &&
        (after || before)) {
      if (before) hit(w - 1, nameRole::family, pattern::givenName);
      if (!isRecorded(w)) {
        hit(w, nameRole::given, pattern::givenName);
      } else if (!after || recordedWhere(next) == recordedIn::matched) {
        continue;  // the memory replaces it
      }
      // Its neighbour is a family name, beside a recorded given name too.
      if (after) hit(next, nameRole::family, isRecorded(w) ? pattern::nameBeside : pattern::givenName);
      continue;
    }
    if (words_[w].gap == gapSpace && next < n && isRecorded(w) && (guardedAfter || (familyShaped(next) && words_[next].shape == shape)) &&
        recordedWhere(next) != recordedIn::matched)
      hit(next, nameRole::family, pattern::nameBeside);
  }
}

}  // namespace nimbrel
